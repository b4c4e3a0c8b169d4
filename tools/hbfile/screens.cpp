#include "tools/hbfile/screens.h"

#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "browser/browser.h"
#include "console/cp437.h"
#include "handbook/record_file.h"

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

// The 16 PC text colours as a VGA shows them.
constexpr std::array<std::string_view, 16> htmlColours = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

void appendHtmlGlyph(std::string& out, std::uint8_t code) {
  switch (code) {
    case '<':
      out += "&lt;";
      return;
    case '>':
      out += "&gt;";
      return;
    case '&':
      out += "&amp;";
      return;
    default:
      out += console::cp437Utf8(code);
  }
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

class PreviewKeys : public console::ScriptedKeys {
 public:
  PreviewKeys(std::deque<console::KeyWord> keys, const console::TextScreen& screen,
              PreviewFormat format)
      : ScriptedKeys(std::move(keys)), screen_(screen), format_(format) {}
  std::string output;

  void caption(const std::string& text) {
    if (format_ == PreviewFormat::html) {
      output += "<h3>" + text + "</h3>\n";
    } else {
      output += "--- " + text + " ---\n";
    }
  }
  void showScreen() {
    output += format_ == PreviewFormat::html ? renderHtml(screen_) : renderText(screen_);
  }

 protected:
  void onWait() override {
    std::optional<console::KeyWord> next = peek();
    caption("screen " + std::to_string(waits()) + ": waiting for a key" +
            (next ? " (next: " + keyName(*next) + ")" : " (no keys left)"));
    showScreen();
  }

 private:
  const console::TextScreen& screen_;
  PreviewFormat format_;
};

// A private directory holding a copy of the handbook under the name the browser opens.
class PreviewDirectory {
 public:
  explicit PreviewDirectory(const std::string& handbookPath) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "hbfile-screens-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      error = "cannot make a temporary directory";
      return;
    }
    path_ = pattern;
    std::error_code failure;
    std::filesystem::copy_file(handbookPath, path_ / "HBFILE.RND", failure);
    if (failure) error = handbookPath + ": " + failure.message();
  }
  ~PreviewDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::optional<std::string> error;

 private:
  std::filesystem::path path_;
};

// Runs with the current directory changed, and changes it back.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& path)
      : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~InDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }

 private:
  std::filesystem::path saved_;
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

std::string renderText(const console::TextScreen& screen) { return screen.dump(); }

std::string renderHtml(const console::TextScreen& screen) {
  std::string out = "<pre class=\"screen\">";
  for (int row = 1; row <= console::TextScreen::rows; ++row) {
    int column = 1;
    while (column <= console::TextScreen::columns) {
      std::uint8_t attribute = screen.cell(row, column).attribute;
      out += "<span style=\"color:";
      out += htmlColours[attribute & 0x0F];
      out += ";background:";
      out += htmlColours[(attribute >> 4) & 0x07];
      out += (attribute & 0x80) ? "\" class=\"blink\">" : "\">";
      for (; column <= console::TextScreen::columns &&
             screen.cell(row, column).attribute == attribute;
           ++column) {
        appendHtmlGlyph(out, screen.cell(row, column).code);
      }
      out += "</span>";
    }
    out += '\n';
  }
  out += "</pre>\n";
  return out;
}

PreviewResult previewScreens(const std::string& handbookPath, std::deque<console::KeyWord> keys,
                             PreviewFormat format) {
  PreviewResult result;
  std::error_code failure;
  if (!std::filesystem::is_regular_file(handbookPath, failure)) {
    result.error = handbookPath + ": not a readable handbook file";
    return result;
  }
  PreviewDirectory directory(handbookPath);
  if (directory.error) {
    result.error = *directory.error;
    return result;
  }
  console::TextScreen screen;
  handbook::OpenFileTable files;
  PreviewKeys preview(std::move(keys), screen, format);
  browser::SessionEnd end;
  {
    InDirectory inside(directory.path());
    end = browser::runSession(screen, preview, files);
  }
  switch (end) {
    case browser::SessionEnd::keysExhausted:
      preview.caption(
          "the keys ran out while the program waited for a key; the preview stops here");
      break;
    case browser::SessionEnd::runTimeError:
      preview.caption("the program ended with a run-time error");
      preview.showScreen();
      break;
    default:
      preview.caption("the program ended");
      preview.showScreen();
  }
  result.output = format == PreviewFormat::html ? htmlPage(preview.output) : preview.output;
  return result;
}

}  // namespace hbfile
