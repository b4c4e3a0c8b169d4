#pragma once
// The key notation: keys written as text, as `hbfile screens --keys` takes them and names
// them in its captions. Characters type themselves; {Enter}, {Esc}, {Backspace}, {Tab},
// {Space}, {Left}, {Right}, {Up}, {Down}, {Home}, {End}, {PgUp}, {PgDn}, {Ins}, {Del},
// {F1}..{F12} and {Ctrl+A}..{Ctrl+Z} name keys (any case); {{ is a brace.

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "console/key_word.h"

namespace console {

struct NamedKey {
  std::string_view name;
  KeyWord key;
};

// The keys with a name in braces, Ctrl+letter aside. The web page's table of keys is made
// from this one too, so a key named here is named alike everywhere.
inline constexpr std::array<NamedKey, 27> namedKeys = {{
    {"Enter", key::enter},
    {"Esc", key::escape},
    {"Backspace", key::backspace},
    {"Tab", key::tab},
    {"Space", key::space},
    {"Left", key::left},
    {"Right", key::right},
    {"Up", key::up},
    {"Down", key::down},
    {"Home", key::home},
    {"End", key::end},
    {"PgUp", key::pageUp},
    {"PgDn", key::pageDown},
    {"Ins", key::insert},
    {"Del", key::del},
    {"F1", functionKey(1)},
    {"F2", functionKey(2)},
    {"F3", functionKey(3)},
    {"F4", functionKey(4)},
    {"F5", functionKey(5)},
    {"F6", functionKey(6)},
    {"F7", functionKey(7)},
    {"F8", functionKey(8)},
    {"F9", functionKey(9)},
    {"F10", functionKey(10)},
    {"F11", functionKey(11)},
    {"F12", functionKey(12)},
}};

struct ParsedKeys {
  std::deque<KeyWord> keys;
  std::optional<std::string> error;
};
ParsedKeys parseKeys(std::string_view notation);
// The notation of one key.
std::string keyName(KeyWord key);

}  // namespace console
