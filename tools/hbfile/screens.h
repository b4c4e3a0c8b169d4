#pragma once
// `hbfile screens`: runs a real browser session against given keys, with no terminal, and
// shows the screen at every wait for a key. The keys are given in the key notation of
// console/key_names.h.

#include <deque>
#include <optional>
#include <string>

#include "console/key_word.h"

namespace hbfile {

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
