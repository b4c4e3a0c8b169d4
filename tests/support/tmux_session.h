#pragma once
// A program run in a private tmux server at 80x25, driven by send-keys and read back
// with capture-pane. Each session has its own socket and is killed at the end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace e2e {

inline std::string runCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

inline bool haveTmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

class TmuxSession {
 public:
  // Starts `command` through sh in `directory`.
  TmuxSession(const std::string& name, const std::filesystem::path& directory,
              const std::string& command)
      : socket_("hb-" + name + "-" + std::to_string(::getpid())) {
    // The pane must outlive its command from the start, so the option comes first.
    tmux(
        "-f /dev/null start-server \\; set-option -g remain-on-exit on \\; "
        "new-session -d -x 80 -y 25 -s main -c " +
        quoted(directory.string()) + " " + quoted(command));
    socketPath_ = format("#{socket_path}");
  }
  ~TmuxSession() {
    tmux("kill-server");
    // tmux leaves its socket file behind.
    if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
  }
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  std::string tmux(const std::string& arguments) const {
    return runCommand("tmux -L " + socket_ + " " + arguments + " 2>/dev/null");
  }
  void sendKeys(const std::string& keys) const { tmux("send-keys -t main " + keys); }
  void type(const std::string& literal) const { tmux("send-keys -t main -l " + quoted(literal)); }
  std::string capture(bool escapes = false) const {
    return tmux(std::string("capture-pane -p -N ") + (escapes ? "-e " : "") + "-t main");
  }
  std::string format(const std::string& pattern) const {
    std::string out = tmux("display-message -p -t main " + quoted(pattern));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Waits, at most a few seconds, until the pane shows the text.
  bool waitFor(const std::string& text, int seconds = 10) const {
    for (int i = 0; i < seconds * 20; ++i) {
      if (capture().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Waits until the pane's command has ended, then a little longer for tmux to note its
  // exit status or signal: it marks the pane dead as soon as its terminal closes, and now
  // and then (tmux 3.3) never notes the status at all.
  bool waitForExit(int seconds = 10) const {
    for (int i = 0; i < seconds * 20; ++i) {
      if (format("#{pane_dead}") == "1") {
        for (int j = 0; j < 20 && format("#{pane_dead_status}#{pane_dead_signal}").empty(); ++j) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string socket_;
  std::string socketPath_;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

using TempDir = test_support::TempDir;

}  // namespace e2e
