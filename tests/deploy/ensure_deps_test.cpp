// scripts/ensure-deps, run as root while another apt holds its locks: it waits for them,
// for the update and for the install alike, rather than fail.
//
// The apt it drives is the real one, pointed by APT_CONFIG at a tree of the test's own: the
// package lists, the cache, dpkg's status and locks, the logs, a local repository holding a
// stand-in for the one package said to be missing, and a dpkg that only notes its calls.
// Nothing of the machine's packages is read or written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using e2e::quoted;
using e2e::readFile;
using e2e::runCommand;

void writeFile(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

// A lock as apt takes it (a whole-file fcntl write lock), held until release().
class HeldLock {
 public:
  explicit HeldLock(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640)) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &whole) == 0;
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool held() const { return held_; }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool held_ = false;
};

std::string procFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether `parent`, or a child of it, runs `apt-get ... command` and is asleep, as apt is
// between its tries of a lock it waits for.
bool aptWaits(pid_t parent, const std::string& command) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    const std::string stat = procFile(pid, "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 > stat.size()) continue;  // gone meanwhile
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if ((ppid != parent && pid != parent) || state != 'S') continue;
    std::string argv = procFile(pid, "cmdline");
    if (argv.rfind("apt-get", 0) != 0 || argv.find(std::string(1, '\0') + command) == argv.npos) {
      continue;
    }
    long number = -1;
    std::istringstream(procFile(pid, "syscall")) >> number;
    if (number == SYS_clock_nanosleep || number == SYS_nanosleep) return true;
  }
  return false;
}

template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 3000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(EnsureDeps, WaitsForTheLocksOfAnotherAptToUpdateAndInstall) {
  if (::geteuid() != 0) GTEST_SKIP() << "the script installs only as root";
  for (const char* tool : {"/usr/bin/apt-get", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-scanpackages"}) {
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing";
  }
  test_support::TempDir dir("hb-ensure-deps");
  const fs::path& t = dir.path();
  fs::permissions(t, fs::perms(0755));
  for (const char* sub : {"lists/partial", "cache/archives/partial", "parts", "admin", "log",
                          "repo", "stand-in/DEBIAN", "bin"}) {
    fs::create_directories(t / sub);
  }
  writeFile(t / "admin/status", "");
  // The machine lacks only tmux, as dpkg-query tells the script.
  writeFile(t / "bin/dpkg-query",
            "#!/bin/sh\nfor last; do :; done\n[ \"$last\" = tmux ] && exit 1\n"
            "printf 'install ok installed'\n",
            fs::perms(0755));
  writeFile(t / "bin/dpkg",
            "#!/bin/sh\necho \"$*\" >> " + quoted((t / "dpkg.log").string()) + "\nexit 0\n",
            fs::perms(0755));
  writeFile(t / "stand-in/DEBIAN/control",
            "Package: tmux\nVersion: 99\nArchitecture: all\n"
            "Maintainer: Nobody <nobody@example.org>\nDescription: a stand-in\n");
  runCommand("dpkg-deb --build " + quoted((t / "stand-in").string()) + " " +
             quoted((t / "repo/tmux_99_all.deb").string()) + " >/dev/null && cd " +
             quoted((t / "repo").string()) + " && dpkg-scanpackages -m . > Packages 2>/dev/null");
  ASSERT_TRUE(fs::exists(t / "repo/Packages"));
  writeFile(t / "sources.list", "deb [trusted=yes] file:" + (t / "repo").string() + " ./\n");
  auto at = [&](const char* sub) { return "\"" + (t / sub).string() + "\";\n"; };
  writeFile(t / "apt.conf",
            std::string("Dir::Etc::Main \"/dev/null\";\nDir::Etc::Parts ") + at("parts") +
                "Dir::Etc::SourceList " + at("sources.list") + "Dir::Etc::SourceParts " +
                at("parts") + "Dir::Etc::Preferences \"/dev/null\";\n" +
                "Dir::Etc::PreferencesParts " + at("parts") + "Dir::State::Lists " +
                at("lists") + "Dir::State::status " + at("admin/status") +
                "Dir::State::extended_states " + at("extended_states") + "Dir::Cache " +
                at("cache") + "Dir::Log " + at("log") + "Dir::Bin::dpkg " + at("bin/dpkg") +
                "APT::Architecture \"amd64\";\nAPT::Architectures { \"amd64\"; };\n"
                "APT::Sandbox::User \"root\";\n");

  // Another apt holds the lock of the package lists and dpkg's own.
  HeldLock lists(t / "lists/lock");
  HeldLock dpkg(t / "admin/lock-frontend");
  ASSERT_TRUE(lists.held() && dpkg.held());
  const pid_t script = ::fork();
  if (script == 0) {
    const std::string path = (t / "bin").string() + ":" + std::getenv("PATH");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("APT_CONFIG", (t / "apt.conf").c_str(), 1);
    int out = ::open((t / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execl("/bin/sh", "sh", SOURCE_DIR "/scripts/ensure-deps", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(script, 0);
  auto ended = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(script), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == script;
  };
  // The update waits for the lists; once they are free, the install waits for dpkg.
  EXPECT_TRUE(eventually([&] {
    return ended() || readFile(t / "out").find("Waiting for another apt") != std::string::npos;
  }));
  EXPECT_FALSE(ended()) << readFile(t / "out");
  lists.release();
  EXPECT_TRUE(eventually([&] { return ended() || aptWaits(script, "install"); }));
  EXPECT_FALSE(ended()) << readFile(t / "out");
  dpkg.release();

  int status = -1;
  if (!eventually([&] { return ended(); })) ::kill(script, SIGKILL);
  ::waitpid(script, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(t / "out");
  EXPECT_NE(readFile(t / "dpkg.log").find("tmux_99_all.deb"), std::string::npos)
      << readFile(t / "out");
}

}  // namespace
