/*
 * Translates key words to and from their written notation. Both directions consult the `namedKeys`
 * table before the Ctrl+letter rule, which matters when naming: code 13 is Enter as well as
 * Ctrl+M, and comes out as {Enter}.
 */
#include "console/key_names.h"

#include <cctype>

#include "console/cp437.h"

namespace console {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because tolower is undefined for negative char values other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<KeyWord> namedKey(std::string_view name) {
  for (const NamedKey& entry : namedKeys) {
    if (sameName(entry.name, name)) return entry.key;
  }
  if (name.size() == 6 && sameName(name.substr(0, 5), "Ctrl+") &&
      std::isalpha(static_cast<unsigned char>(name[5]))) {
    return ctrlLetter(name[5]);
  }
  return std::nullopt;
}

}  // namespace

ParsedKeys parseKeys(std::string_view notation) {
  ParsedKeys parsed;
  for (std::size_t i = 0; i < notation.size();) {
    if (notation[i] == '{') {
      // Tested before the search for a closing brace, or "{{" would be taken as the start of a
      // name.
      if (i + 1 < notation.size() && notation[i + 1] == '{') {
        parsed.keys.push_back('{');
        i += 2;
        continue;
      }
      std::size_t close = notation.find('}', i);
      if (close == std::string_view::npos) {
        // Keys parsed before the fault stay in the result, so `error` has to be checked before
        // `keys` is used.
        parsed.error = "unclosed '{' at character " + std::to_string(i + 1);
        return parsed;
      }
      // For "{Esc}" at 0, `close` is 4, the name is the 3 characters from 1, and reading resumes
      // at 5.
      std::string_view name = notation.substr(i + 1, close - i - 1);
      std::optional<KeyWord> key = namedKey(name);
      if (!key) {
        parsed.error = "unknown key {" + std::string(name) + "}";
        return parsed;
      }
      parsed.keys.push_back(*key);
      i = close + 1;
      continue;
    }
    Utf8Step step = decodeUtf8(notation.substr(i));
    std::optional<std::uint8_t> code = step.point ? cp437FromUnicode(*step.point) : std::nullopt;
    // Code 0 is refused because a zero low byte marks an extended key.
    if (!code || *code == 0) {
      parsed.error = "character " + std::to_string(i + 1) + " has no key";
      return parsed;
    }
    parsed.keys.push_back(*code);
    i += step.length;
  }
  return parsed;
}

std::string keyName(KeyWord key) {
  for (const NamedKey& entry : namedKeys) {
    if (entry.key == key) return "{" + std::string(entry.name) + "}";
  }
  if (key >= ctrlLetter('a') && key <= ctrlLetter('z')) {
    return "{Ctrl+" + std::string(1, static_cast<char>('A' + key - ctrlLetter('a'))) + "}";
  }
  // Output only: Shift+Tab is named {scan 15}, which parseKeys rejects as an unknown key.
  if ((key & 0xFF) == 0) return "{scan " + std::to_string(key >> 8) + "}";
  if (key == '{') return "{{";
  return std::string(cp437Utf8(static_cast<std::uint8_t>(key)));
}

}  // namespace console
