#pragma once
// `hbfile screens`: runs a real browser session against given keys, with no terminal, and
// shows the screen at every wait for a key.

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "console/key_word.h"

namespace hbfile {

// The key notation: characters type themselves; {Enter}, {Esc}, {Backspace}, {Tab},
// {Space}, {Left}, {Right}, {Up}, {Down}, {Home}, {End}, {PgUp}, {PgDn}, {Ins}, {Del},
// {F1}..{F12} and {Ctrl+A}..{Ctrl+Z} name keys (any case); {{ is a brace.
struct ParsedKeys {
  std::deque<console::KeyWord> keys;
  std::optional<std::string> error;
};
ParsedKeys parseKeys(std::string_view notation);
// The notation of one key, for the preview's captions.
std::string keyName(console::KeyWord key);

enum class PreviewFormat { text, html };

struct PreviewResult {
  std::string output;
  std::optional<std::string> error;  // the handbook could not be previewed at all
};

// Runs a session on the handbook file at the path, which must exist (a missing one is
// refused, not created; the browser never writes a file), and renders every screen it
// waited at, and the last one.
PreviewResult previewScreens(const std::string& handbookPath, std::deque<console::KeyWord> keys,
                             PreviewFormat format);

}  // namespace hbfile
