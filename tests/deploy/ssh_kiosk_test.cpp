// The SSH kiosk as shipped, behind Debian's real sshd on a loopback port: a student who
// logs in lands in the handbook and leaves when it ends, and nothing else is reachable.
//
// The server runs in mount and PID namespaces of its own. There, and only there, the
// student's account exists (private copies of passwd, group and shadow are mounted over
// the real ones) and login records go to private /run and /var/log. When the test ends,
// or dies, the namespaces go and take every process and account with them.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "support/tmux_session.h"

namespace {

namespace fs = std::filesystem;
using e2e::quoted;
using e2e::readFile;
using e2e::runCommand;
using e2e::TmuxSession;

const char* const sshd = "/usr/sbin/sshd";
const char* const student = "student";

void writeFile(const fs::path& path, const std::string& text, fs::perms mode) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

// The first id from `from` on that no line of an /etc/passwd-like file uses.
int unusedId(const std::string& table, int from) {
  for (int id = from;; ++id) {
    if (!std::regex_search(table, std::regex("\n[^:\n]*:[^:\n]*:" + std::to_string(id) + ":"))) {
      return id;
    }
  }
}

int freeLoopbackPort() {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

template <typename Condition>
bool eventually(Condition condition, int seconds = 10) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// sshd with the shipped kiosk snippet, its program and handbook paths pointed at this
// build and its idle limit made short.
class KioskServer {
 public:
  KioskServer() : dir_("hb-kiosk"), port_(freeLoopbackPort()) {
    fs::permissions(dir_.path(), fs::perms(0755));
    const fs::path home = dir_ / "home";
    fs::create_directory(home);
    makeAccount(home);
    makeKeys();
    // The handbook as the README asks for it: owned by root, mode 0644.
    fs::copy_file(BINARY_DIR "/HBFILE.RND", dir_ / "HBFILE.RND");
    fs::permissions(dir_ / "HBFILE.RND", fs::perms(0644));
    // The program is run by the student, who may not reach the build tree (a checkout
    // under a directory that others can't enter): a copy of it here, as installed.
    fs::copy_file(BINARY_DIR "/handbook", dir_ / "handbook-program");
    fs::permissions(dir_ / "handbook-program", fs::perms(0755));
    // Stands in for the installed program, and tells the test the session's process.
    writeFile(dir_ / "handbook",
              "#!/bin/sh\nread -r pid rest < /proc/self/stat\necho \"$pid\" > " +
                  (home / "session.pid").string() + "\nexec " +
                  (dir_ / "handbook-program").string() + " \"$@\"\n",
              fs::perms(0755));
    std::string kiosk = readFile(SOURCE_DIR "/deploy/handbook-kiosk.conf.in");
    kiosk = std::regex_replace(kiosk, std::regex("@HANDBOOK_BINARY@"), (dir_ / "handbook").string());
    kiosk = std::regex_replace(kiosk, std::regex("@HANDBOOK_FILE@"), (dir_ / "HBFILE.RND").string());
    kiosk = std::regex_replace(kiosk, std::regex("--idle-timeout \\S+"), "--idle-timeout 2s");
    writeFile(dir_ / "kiosk.conf", kiosk, fs::perms(0644));
    writeFile(dir_ / "sshd_config",
              "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " +
                  (dir_ / "host_key").string() +
                  "\nPidFile none\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " +
                  (dir_ / "authorized_keys").string() +
                  "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\nAllowUsers " +
                  student + "\nInclude " + (dir_ / "kiosk.conf").string() + "\n",
              fs::perms(0644));
    start();
  }
  ~KioskServer() {
    if (server_ > 0) {
      // unshare passes over SIGTERM while it waits; SIGKILL takes the namespace with it.
      ::kill(server_, SIGKILL);
      ::waitpid(server_, nullptr, 0);
    }
  }
  KioskServer(const KioskServer&) = delete;
  KioskServer& operator=(const KioskServer&) = delete;

  bool ready() const { return ready_; }
  const fs::path& directory() const { return dir_.path(); }
  fs::path home() const { return dir_ / "home"; }
  std::string log() const { return readFile(dir_ / "sshd.log"); }

  // The ssh command line of a student logging in, with `options` before the host.
  std::string ssh(const std::string& options) const {
    return "ssh -F /dev/null -i " + (dir_ / "client_key").string() + " -p " +
           std::to_string(port_) +
           " -o IdentitiesOnly=yes -o BatchMode=yes -o StrictHostKeyChecking=no"
           " -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR " +
           options + " " + student + "@127.0.0.1";
  }

  // The server-side browser's process, once it has started.
  pid_t sessionProcess() const {
    std::string text = readFile(home() / "session.pid");
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  }

 private:
  void makeAccount(const fs::path& home) {
    const std::string passwd = "\n" + readFile("/etc/passwd");
    const std::string group = "\n" + readFile("/etc/group");
    const int uid = unusedId(passwd, 61000);
    const int gid = unusedId(group, 61000);
    const std::string ids = std::to_string(uid) + ":" + std::to_string(gid);
    writeFile(dir_ / "passwd",
              readFile("/etc/passwd") + student + ":x:" + ids + "::" + home.string() + ":/bin/sh\n",
              fs::perms(0644));
    writeFile(dir_ / "group", readFile("/etc/group") + "handbook:x:" + std::to_string(gid) + ":\n",
              fs::perms(0644));
    // "*" is no password at all, yet not a locked account: keys still log in.
    writeFile(dir_ / "shadow", readFile("/etc/shadow") + student + ":*:19000:0:99999:7:::\n",
              fs::perms(0600));
    if (::chown(home.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
      ADD_FAILURE() << "cannot give " << home << " to the student: " << std::strerror(errno);
    }
  }

  void makeKeys() {
    for (const char* key : {"host_key", "client_key"}) {
      runCommand("ssh-keygen -q -t ed25519 -N '' -C '' -f " + quoted((dir_ / key).string()));
    }
    fs::copy_file(dir_ / "client_key.pub", dir_ / "authorized_keys");
  }

  void start() {
    const fs::path& d = dir_.path();
    const std::string setup =
        "mount --bind " + (d / "passwd").string() + " /etc/passwd && mount --bind " +
        (d / "group").string() + " /etc/group && mount --bind " + (d / "shadow").string() +
        " /etc/shadow && mount -t tmpfs tmpfs /run && mkdir -m 0755 /run/sshd && "
        "mount -t tmpfs tmpfs /var/log && exec " +
        sshd + " -D -e -f " + (d / "sshd_config").string() + " 2> " + (d / "sshd.log").string();
    server_ = ::fork();
    if (server_ == 0) {
      // If the test dies, the namespace dies with it.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execlp("unshare", "unshare", "--mount", "--pid", "--fork", "--kill-child",
               "--propagation", "private", "sh", "-c", setup.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ready_ = eventually([&] { return accepts(port_); });
  }

  test_support::TempDir dir_;
  int port_;
  pid_t server_ = 0;
  bool ready_ = false;
};

class SshKiosk : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "starting sshd in namespaces needs root";
    if (!fs::exists(sshd)) GTEST_SKIP() << sshd << " is missing (openssh-server)";
    if (!e2e::haveTmux()) GTEST_SKIP() << "tmux is missing";
    server_ = std::make_unique<KioskServer>();
    ASSERT_TRUE(server_->ready()) << server_->log();
  }

  // Logs in inside tmux; the client's exit status lands in the file `status`.
  TmuxSession& login(const std::string& name, const std::string& remoteCommand = "") {
    const std::string command = "sh -c 'echo $$ > client.pid; exec " + server_->ssh("-tt") +
                                " " + remoteCommand + "'; echo $? > status; exec sleep 60";
    tmux_ = std::make_unique<TmuxSession>("kiosk-" + name, server_->directory(), command);
    return *tmux_;
  }
  std::string clientStatus() const {
    std::string status;
    eventually([&] { return !(status = readFile(server_->directory() / "status")).empty(); });
    return status.substr(0, status.find('\n'));
  }
  std::string screen() const { return tmux_->capture(); }

  std::unique_ptr<KioskServer> server_;
  std::unique_ptr<TmuxSession> tmux_;
};

TEST_F(SshKiosk, LoginShowsTheTitlePageAndQuittingEndsWithStatusZero) {
  TmuxSession& session = login("quit");
  ASSERT_TRUE(session.waitFor("CORVANE LEARNING NETWORK")) << screen() << server_->log();
  session.sendKeys("Space");
  ASSERT_TRUE(session.waitFor("SELECT?")) << screen();
  session.sendKeys("Enter");
  ASSERT_TRUE(session.waitFor("THANK YOU FOR YOUR INTEREST!")) << screen();
  session.sendKeys("Space");
  EXPECT_EQ(clientStatus(), "0") << screen();
}

// Whatever the client asks to run, with a terminal or without, the handbook runs instead.
TEST_F(SshKiosk, ACommandOnTheCommandLineNeverReachesAShell) {
  const fs::path mark = server_->home() / "reached-a-shell";
  const std::string command = quoted("touch " + mark.string() + "; echo SHELL-RAN");

  TmuxSession& session = login("command", command);
  ASSERT_TRUE(session.waitFor("CORVANE LEARNING NETWORK")) << screen() << server_->log();
  EXPECT_EQ(screen().find("SHELL-RAN"), std::string::npos);

  // Without a terminal the handbook runs in plain mode: a key at the title page, Return
  // alone at the menu, and the closing screen's key.
  const std::string noTerminal = runCommand("printf '\\n\\n\\n' | " + server_->ssh("-T") + " " +
                                            command + " 2>&1; echo \"status $?\"");
  EXPECT_NE(noTerminal.find("plain mode, since standard input is not a terminal"),
            std::string::npos)
      << noTerminal;
  EXPECT_NE(noTerminal.find("Closing screen"), std::string::npos) << noTerminal;
  EXPECT_NE(noTerminal.find("status 0"), std::string::npos) << noTerminal;
  EXPECT_EQ(noTerminal.find("SHELL-RAN"), std::string::npos) << noTerminal;
  EXPECT_FALSE(fs::exists(mark));
}

TEST_F(SshKiosk, KillingTheClientEndsTheServerSideProcess) {
  TmuxSession& session = login("kill");
  ASSERT_TRUE(session.waitFor("CORVANE LEARNING NETWORK")) << screen() << server_->log();
  const pid_t browser = server_->sessionProcess();
  ASSERT_GT(browser, 0);
  ASSERT_EQ(::kill(browser, 0), 0);

  const std::string client = readFile(server_->directory() / "client.pid");
  ASSERT_FALSE(client.empty());
  ASSERT_EQ(::kill(static_cast<pid_t>(std::stol(client)), SIGKILL), 0);
  EXPECT_TRUE(eventually([&] { return ::kill(browser, 0) != 0 && errno == ESRCH; }))
      << "the browser outlived its client";
}

TEST_F(SshKiosk, TheIdleLimitEndsTheSession) {
  TmuxSession& session = login("idle");
  ASSERT_TRUE(session.waitFor("CORVANE LEARNING NETWORK")) << screen() << server_->log();
  EXPECT_EQ(clientStatus(), "1") << screen();
  EXPECT_NE(screen().find("no key came for 2 seconds"), std::string::npos) << screen();
}

}  // namespace
