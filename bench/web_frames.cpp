// Bytes per frame, web against terminal: the standard journey through the sample handbook,
// each frame made by both presenters from the same screen and events. The terminal's is
// what our terminal device sends to an 80x25 xterm-256color; the web's is the message the
// server sends (the frame or echo, compressed where that is shorter) with its WebSocket
// header. A message is never less than the header's 2 bytes and 1, so where the terminal
// sends a byte alone, 3 is as few as the web can. Prints one row of bench/run's table.
// Usage: web_frames HBFILE.RND

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "browser/session.h"
#include "console/scripted_keys.h"
#include "terminal/frame.h"
#include "terminal/terminfo.h"
#include "web/frame_codec.h"
#include "web/frame_deflate.h"

namespace {

// The walk: the title page, topic 4 and its degree-programs menu, 0 back into the topic,
// topic 17, then the closing screen.
constexpr std::string_view kJourney = " 4\r 0\r 17\r \r ";

// The fewest bytes of a WebSocket message on the wire: its 2-byte header and one byte.
constexpr std::size_t kFewestBytes = 3;

struct FrameBytes {
  std::size_t terminal;
  std::size_t web;
};

class BothPresenters : public console::ScriptedKeys {
 public:
  BothPresenters() : composer_(tty::lookUpTerminal("xterm-256color", -1).capabilities) {
    terminal_.forget({}, true);
  }
  void show(const console::TextScreen& screen, const console::Whereabouts& place) override {
    present(screen, place);
  }
  void end(const console::TextScreen& screen, const console::Whereabouts& place,
           console::SessionEnd) noexcept override {
    present(screen, place);
  }
  const std::vector<FrameBytes>& frames() const { return frames_; }

 private:
  void present(const console::TextScreen& screen, const console::Whereabouts& place) {
    std::string_view terminal = composer_.compose(terminal_, screen);
    // The web's frame tells the place too, which the page's reading view and
    // announcements are made from.
    const std::string frame = web::encodeFrame(page_ ? &*page_ : nullptr, screen, place);
    page_ = web::Sent{screen, place};
    if (terminal.empty() && frame.empty()) return;
    const std::string_view web = frame.empty() ? frame : deflater_.pack(frame);
    // A server's frame header: 2 bytes up to 125 bytes of payload, 4 up to 65535.
    std::size_t header = web.size() <= 125 ? 2 : 4;
    frames_.push_back({terminal.size(), web.empty() ? 0 : web.size() + header});
  }

  tty::FrameComposer composer_;
  tty::TerminalShown terminal_;
  std::optional<web::Sent> page_;  // what the page was sent
  web::FrameDeflater deflater_;
  std::vector<FrameBytes> frames_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: web_frames HBFILE.RND\n");
    return 2;
  }
  BothPresenters presenters;
  presenters.type(kJourney);
  browser::Session session(presenters, {argv[1], std::nullopt});
  if (session.run() != console::SessionEnd::orderly) {
    std::fprintf(stderr, "web_frames: the journey did not reach the closing screen's key\n");
    return 1;
  }
  std::size_t terminal = 0;
  std::size_t web = 0;
  std::size_t over = 0;
  std::size_t worst = 0;
  for (const FrameBytes& frame : presenters.frames()) {
    terminal += frame.terminal;
    web += frame.web;
    if (frame.web > std::max<std::size_t>(frame.terminal, kFewestBytes)) ++over;
    if (std::getenv("HBBENCH_SHOW"))
      std::fprintf(stderr, "frame: terminal %zu, web %zu\n", frame.terminal, frame.web);
    if (frame.web > worst) worst = frame.web;
  }
  std::size_t count = presenters.frames().size();
  bool pass = over == 0;
  std::printf(
      "9\tWebSocket bytes per frame, standard journey (%zu frames)\t%.0f mean (%zu in all; "
      "first %zu; largest %zu)\tterminal %.0f mean (%zu in all; first %zu); frames over it: "
      "%zu\t<= terminal (or 3 B, the fewest a message takes), every frame\t%s\n",
      count, static_cast<double>(web) / static_cast<double>(count), web,
      presenters.frames().front().web, worst,
      static_cast<double>(terminal) / static_cast<double>(count), terminal,
      presenters.frames().front().terminal, over, pass ? "MET" : "MISS");
  return 0;
}
