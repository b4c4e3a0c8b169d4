#include "tools/hbfile/screens.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "browser/session.h"
#include "console/cp437.h"
#include "console/screen_html.h"
#include "console/scripted_keys.h"

namespace hbfile {

namespace {

struct NamedKey {
  std::string_view name;
  console::KeyWord key;
};

constexpr std::array<NamedKey, 27> namedKeys = {{
    {"Enter", 13},
    {"Esc", 27},
    {"Backspace", 8},
    {"Tab", 9},
    {"Space", ' '},
    {"Left", console::extendedKey(console::scan::left)},
    {"Right", console::extendedKey(console::scan::right)},
    {"Up", console::extendedKey(console::scan::up)},
    {"Down", console::extendedKey(console::scan::down)},
    {"Home", console::extendedKey(console::scan::home)},
    {"End", console::extendedKey(console::scan::end)},
    {"PgUp", console::extendedKey(console::scan::pageUp)},
    {"PgDn", console::extendedKey(console::scan::pageDown)},
    {"Ins", console::extendedKey(console::scan::insert)},
    {"Del", console::extendedKey(console::scan::del)},
    {"F1", console::extendedKey(59)},
    {"F2", console::extendedKey(60)},
    {"F3", console::extendedKey(61)},
    {"F4", console::extendedKey(62)},
    {"F5", console::extendedKey(63)},
    {"F6", console::extendedKey(64)},
    {"F7", console::extendedKey(65)},
    {"F8", console::extendedKey(66)},
    {"F9", console::extendedKey(67)},
    {"F10", console::extendedKey(68)},
    {"F11", console::extendedKey(console::scan::f11)},
    {"F12", console::extendedKey(console::scan::f12)},
}};

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::optional<console::KeyWord> namedKey(std::string_view name) {
  for (const NamedKey& entry : namedKeys) {
    if (sameName(entry.name, name)) return entry.key;
  }
  if (name.size() == 6 && sameName(name.substr(0, 5), "Ctrl+") &&
      std::isalpha(static_cast<unsigned char>(name[5]))) {
    return static_cast<console::KeyWord>(std::toupper(static_cast<unsigned char>(name[5])) - 'A' +
                                         1);
  }
  return std::nullopt;
}

std::string htmlPage(const std::string& body) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Handbook screens</title>\n"
         "<style>body{background:#222;color:#ddd;font-family:sans-serif}"
         "pre.screen{display:inline-block;margin:0 0 1.5em;padding:0;line-height:1.15;"
         "font-family:'DejaVu Sans Mono',monospace;font-size:15px}"
         ".blink{animation:blink 1s step-end infinite}@keyframes blink{50%{color:transparent}}"
         "</style></head><body>\n" +
         body + "</body></html>\n";
}

// The preview's front end: the keys given, and a rendering of the screen at every wait.
class PreviewFrontEnd : public console::ScriptedKeys {
 public:
  PreviewFrontEnd(std::deque<console::KeyWord> keys, PreviewFormat format)
      : ScriptedKeys(std::move(keys)), format_(format) {}
  std::string output;

  void caption(const std::string& text) {
    if (format_ == PreviewFormat::html) {
      output += "<h3>" + text + "</h3>\n";
    } else {
      output += "--- " + text + " ---\n";
    }
  }

  void show(const console::TextScreen& screen, const console::Whereabouts&) override {
    std::optional<console::KeyWord> next = peek();
    caption("screen " + std::to_string(++waits_) + ": waiting for a key" +
            (next ? " (next: " + keyName(*next) + ")" : " (no keys left)"));
    render(screen);
  }

  void end(const console::TextScreen& screen, const console::Whereabouts&,
           console::SessionEnd how) noexcept override {
    switch (how) {
      case console::SessionEnd::inputEnded:
        // The only way a script's input ends: its last key has been taken.
        caption("the keys ran out while the program waited for a key; the preview stops here");
        return;
      case console::SessionEnd::runTimeError:
        caption("the program ended with a run-time error");
        break;
      default:
        caption("the program ended");
    }
    render(screen);
  }

 private:
  void render(const console::TextScreen& screen) {
    output += format_ == PreviewFormat::html ? console::renderHtml(screen) : screen.dump();
  }

  PreviewFormat format_;
  int waits_ = 0;
};

}  // namespace

ParsedKeys parseKeys(std::string_view notation) {
  ParsedKeys parsed;
  for (std::size_t i = 0; i < notation.size();) {
    if (notation[i] == '{') {
      if (i + 1 < notation.size() && notation[i + 1] == '{') {
        parsed.keys.push_back('{');
        i += 2;
        continue;
      }
      std::size_t close = notation.find('}', i);
      if (close == std::string_view::npos) {
        parsed.error = "unclosed '{' at character " + std::to_string(i + 1);
        return parsed;
      }
      std::string_view name = notation.substr(i + 1, close - i - 1);
      std::optional<console::KeyWord> key = namedKey(name);
      if (!key) {
        parsed.error = "unknown key {" + std::string(name) + "}";
        return parsed;
      }
      parsed.keys.push_back(*key);
      i = close + 1;
      continue;
    }
    console::Utf8Step step = console::decodeUtf8(notation.substr(i));
    std::optional<std::uint8_t> code =
        step.point ? console::cp437FromUnicode(*step.point) : std::nullopt;
    if (!code || *code == 0) {
      parsed.error = "character " + std::to_string(i + 1) + " has no key";
      return parsed;
    }
    parsed.keys.push_back(*code);
    i += step.length;
  }
  return parsed;
}

std::string keyName(console::KeyWord key) {
  for (const NamedKey& entry : namedKeys) {
    if (entry.key == key) return "{" + std::string(entry.name) + "}";
  }
  if (key >= 1 && key <= 26)
    return "{Ctrl+" + std::string(1, static_cast<char>('A' + key - 1)) + "}";
  if ((key & 0xFF) == 0) return "{scan " + std::to_string(key >> 8) + "}";
  if (key == '{') return "{{";
  return std::string(console::cp437Utf8(static_cast<std::uint8_t>(key)));
}

PreviewResult previewScreens(const std::string& handbookPath, std::deque<console::KeyWord> keys,
                             PreviewFormat format) {
  PreviewResult result;
  std::error_code failure;
  if (!std::filesystem::is_regular_file(handbookPath, failure)) {
    result.error = handbookPath + ": not a readable handbook file";
    return result;
  }
  PreviewFrontEnd preview(std::move(keys), format);
  browser::Session session(preview, {handbookPath, std::nullopt});
  session.run();
  result.output = format == PreviewFormat::html ? htmlPage(preview.output) : preview.output;
  return result;
}

}  // namespace hbfile
