/*
 * Replays a list of keys through a browser session and collects what the screen showed, as plain
 * text or as one HTML page. previewScreens hands the session a front end, and the session calls
 * back into show and end while it runs. Both append captions and renderings to one output string,
 * which previewScreens reads once run has returned.
 */
#include "tools/hbfile/screens.h"

#include <filesystem>
#include <system_error>

#include "browser/session.h"
#include "console/key_names.h"
#include "console/screen_html.h"
#include "console/scripted_keys.h"

namespace hbfile {

namespace {

// The body goes in as it stands, so it must already be finished markup.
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

  // The counter goes up before it is printed, so the first wait is captioned "screen 1".
  void show(const console::TextScreen& screen, const console::Whereabouts&) override {
    std::optional<console::KeyWord> next = peek();
    caption("screen " + std::to_string(++waits_) + ": waiting for a key" +
            (next ? " (next: " + console::keyName(*next) + ")" : " (no keys left)"));
    render(screen);
  }

  void end(const console::TextScreen& screen, const console::Whereabouts&,
           console::SessionEnd how) noexcept override {
    switch (how) {
      case console::SessionEnd::inputEnded:
        // The only way a script's input ends: its last key has been taken.
        caption("the keys ran out while the program waited for a key; the preview stops here");
        // No rendering here: show has already drawn this screen when the wait began, under a
        // caption ending in "(no keys left)".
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

PreviewResult previewScreens(const std::string& handbookPath, std::deque<console::KeyWord> keys,
                             PreviewFormat format) {
  PreviewResult result;
  std::error_code failure;
  // With the error code passed in, a failed lookup gives false instead of throwing, so a missing
  // path and a directory end in the same message.
  if (!std::filesystem::is_regular_file(handbookPath, failure)) {
    result.error = handbookPath + ": not a readable handbook file";
    return result;
  }
  // Declared before the session, so it is destroyed after it.
  PreviewFrontEnd preview(std::move(keys), format);
  browser::Session session(preview, {handbookPath, std::nullopt});
  session.run();
  result.output = format == PreviewFormat::html ? htmlPage(preview.output) : preview.output;
  return result;
}

}  // namespace hbfile
