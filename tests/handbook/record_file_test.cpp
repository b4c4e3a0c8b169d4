#include "handbook/record_file.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "console/runtime_error.h"
#include "support/run_time_error.h"
#include "support/temp_dir.h"

namespace {

using handbook::OpenFileTable;
namespace err = console::err;

const std::string nuls70(70, '\0');

using test_support::errorCode;

void writeFile(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
    bytes.append(chunk, static_cast<std::size_t>(got));
  ::close(fd);
  return bytes;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The lowest free descriptor, which is the one the next open will get.
int nextDescriptor() {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

enum class RunAs { self, nobody };

// Runs the body in a child process and gives its error code (0: none; negative: the signal
// that ended it). As nobody, the child drops root so that permission checks really apply.
// The alarm turns a hang into a failure instead of a stuck test run.
int inChild(RunAs who, const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    if (who == RunAs::nobody && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(65534, 65534, 65534) != 0) {
        ::_exit(254);
      }
    }
    int code = 255;
    try {
      code = errorCode(body);
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Each test runs in a fresh directory of its own, which is the current directory, since
// names are upper-cased and so cannot carry a temporary path.
class RecordFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.emplace("recfile");
    // Open to the unprivileged user that some cases run as.
    ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
    char* here = ::getcwd(nullptr, 0);
    saved_ = here;
    std::free(here);
    ASSERT_EQ(::chdir(dir().c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(saved_.c_str()), 0);
    dir_.reset();
  }
  std::string dir() const { return dir_->path().string(); }

  // The fixture of a few bytes: 100 bytes, none of them NUL.
  static std::string hundredBytes() {
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes.push_back(static_cast<char>('!' + i % 90));
    return bytes;
  }

  std::optional<test_support::TempDir> dir_;
  std::string saved_;
};

// ---------------------------------------------------------------------------------------
// Opening

TEST_F(RecordFileTest, OpenChecksRunInOrderAndLeaveNothingBehind) {
  struct Case {
    std::int16_t number;
    std::string name;
    std::string mode;
    std::int16_t length;
    int error;
  };
  const Case cases[] = {
      {1, "X.RND", "", 70, err::badFileMode},
      {1, "", "", 70, err::badFileMode},  // the mode is checked before the name
      {1, "X.RND", "I", 70, err::badFileMode},
      {1, "X.RND", "7", 70, err::badFileMode},
      {1, "", "R", 70, err::badFileName},
      {1, "", "R", 0, err::badFileName},  // the name before the length
      {1, std::string("X.RND\0Y", 7), "R", 70, err::badFileName},
      {1, "X.RND", "R", 0, err::argumentOutOfRange},
      {1, "X.RND", "R", -1, err::argumentOutOfRange},
      {1, "X.RND", "R", 32736, err::argumentOutOfRange},
      {1, "X.RND", "R", -32768, err::argumentOutOfRange},
      {9, "X.RND", "R", 0, err::argumentOutOfRange},  // the length before the number
      {9, "X.RND", "R", 70, err::fileAlreadyOpen},
  };
  OpenFileTable files;
  files.openRecordFile(9, "OPEN.RND", "R", 70);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "number " << c.number << " name '" << c.name << "' mode '"
                                    << c.mode << "' length " << c.length);
    EXPECT_EQ(errorCode([&] { files.openRecordFile(c.number, c.name, c.mode, c.length); }),
              c.error);
    EXPECT_FALSE(exists("X.RND"));
    EXPECT_EQ(files.openCount(), 1u);
    EXPECT_EQ(files.isOpen(1), false);
  }
}

TEST_F(RecordFileTest, AcceptedModesLengthsAndNumbers) {
  struct Case {
    std::int16_t number;
    std::string mode;
    std::int16_t length;
  };
  const Case cases[] = {
      {1, "R", 70},    {1, "r", 70}, {1, "Random", 70}, {1, "R", 1},
      {1, "R", 32735}, {0, "R", 70}, {-32768, "R", 70}, {32767, "R", 70},
  };
  writeFile("HBFILE.RND", hundredBytes());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "number " << c.number << " mode '" << c.mode << "' length " << c.length);
    OpenFileTable files;
    EXPECT_EQ(errorCode([&] { files.openRecordFile(c.number, "HBFILE.RND", c.mode, c.length); }),
              0);
    EXPECT_TRUE(files.isOpen(c.number));
  }
}

TEST_F(RecordFileTest, NameIsUpperCasedAndCut) {
  struct Case {
    std::string given;
    std::string onDisk;
  };
  const Case cases[] = {
      {"hbfile.rnd", "HBFILE.RND"},
      {"Mixed-Case_1.z9", "MIXED-CASE_1.Z9"},
      {"caf\xe9.rnd", "CAF\xe9.RND"},  // bytes beyond ASCII pass unchanged
      {std::string(300, 'q'), std::string(255, 'Q')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onDisk);
    OpenFileTable files;
    files.openRecordFile(1, c.given, "R", 70);
    EXPECT_TRUE(exists(c.onDisk));
    EXPECT_FALSE(c.given != c.onDisk && exists(c.given));
  }
}

TEST_F(RecordFileTest, MissingFileIsCreatedEmptyAndReadsAsNuls) {
  OpenFileTable files;
  files.openRecordFile(1, "HBFILE.RND", "R", 70);
  struct stat info {};
  ASSERT_EQ(::stat("HBFILE.RND", &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_size, 0);

  auto views = files.bindField(1, {70});
  for (std::int16_t n : std::initializer_list<std::int16_t>{1, 2, 16, 32767}) {
    files.readRecord(1, n);
    EXPECT_EQ(views[0].text(), nuls70) << "record " << n;
  }
}

TEST_F(RecordFileTest, AFileThatMustBeThereIsNeverCreated) {
  writeFile("THERE.RND", hundredBytes());
  ASSERT_EQ(::symlink("GONE", "DANGLING"), 0);
  struct Case {
    std::string name;
    int error;
  };
  const Case cases[] = {
      {"HBFILE.RND", err::fileNotFound},
      {"DANGLING", err::fileNotFound},
      {"NODIR/HBFILE.RND", err::pathNotFound},
      {"THERE.RND", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenFileTable files;
    EXPECT_EQ(errorCode([&] {
                files.openRecordFile(1, c.name, "R", 70, handbook::NameRule::hostPath,
                                     handbook::IfMissing::fail);
              }),
              c.error);
    EXPECT_EQ(files.openCount(), c.error == 0 ? 1u : 0u);
  }
  EXPECT_FALSE(exists("HBFILE.RND"));
  EXPECT_FALSE(exists("GONE"));
  EXPECT_EQ(readFile("THERE.RND"), hundredBytes());
}

TEST_F(RecordFileTest, HostFailuresOnOpenAreMapped) {
  ASSERT_EQ(::mkdir("DIR", 0755), 0);
  ASSERT_EQ(::mkdir("DIR/HBFILE.RND", 0755), 0);
  writeFile("PLAIN", "x");
  ASSERT_EQ(::symlink("GONE", "DANGLING"), 0);
  ASSERT_EQ(::symlink("/dev/null", "DEVICE"), 0);
  ASSERT_EQ(::mkfifo("FIFO", 0644), 0);

  struct Case {
    std::string name;
    int error;
  };
  const Case cases[] = {
      {"DIR/HBFILE.RND", err::otherFailure},    // a directory in place of the file
      {"NODIR/HBFILE.RND", err::pathNotFound},  // a directory of the path is missing
      {"PLAIN/HBFILE.RND", err::pathNotFound},  // a file where a directory should be
      {"DANGLING", err::fileNotFound},          // no file, and none may be made through the link
      {"DEVICE", err::otherFailure},
      {"FIFO", err::otherFailure},  // must neither block nor read from the pipe
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In a child, so that an open that blocks fails the test instead of stalling it.
    EXPECT_EQ(inChild(RunAs::self,
                      [&] {
                        OpenFileTable files;
                        int error = errorCode([&] { files.openRecordFile(1, c.name, "R", 70); });
                        if (files.isOpen(1) || files.openCount() != 0) ::_exit(253);
                        if (error != 0) console::fatalError(error);
                      }),
              c.error);
  }
  EXPECT_FALSE(exists("GONE"));
  EXPECT_FALSE(exists("NODIR"));
}

// Opens the file and reads its first record, which must be the file's first 70 bytes.
void openAndReadFirstRecord(const std::string& path, const std::string& content) {
  OpenFileTable files;
  files.openRecordFile(1, path, "R", 70, handbook::NameRule::hostPath);
  handbook::FieldView record = files.bindField(1, {70}).front();
  files.readRecord(1, 1);
  std::string expected = content.substr(0, 70);
  expected.resize(70, '\0');
  if (record.text() != expected) ::_exit(3);
}

TEST_F(RecordFileTest, WhereWritingIsRefusedTheFileIsReadAlone) {
  // Root may write anything, so the opens run as an unprivileged user.
  ASSERT_EQ(::mkdir("SHUT", 0755), 0);
  writeFile("SHUT/READONLY.RND", hundredBytes(), 0444);
  writeFile("SHUT/SECRET.RND", hundredBytes(), 0200);
  writeFile("SHUT/OPEN.RND", hundredBytes(), 0666);
  ASSERT_EQ(::chmod("SHUT", 0555), 0);  // no new files, even for its owner

  struct Case {
    std::string name;
    int error;
  };
  const Case cases[] = {
      {"SHUT/READONLY.RND", 0},                // readable, not writable: read alone
      {"SHUT/SECRET.RND", err::accessDenied},  // writable, not readable
      {"SHUT/NEW.RND", err::accessDenied},     // missing, and may not be created
      {"SHUT/OPEN.RND", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inChild(RunAs::nobody, [&] { openAndReadFirstRecord(c.name, hundredBytes()); }),
              c.error);
  }
  EXPECT_FALSE(exists("SHUT/NEW.RND"));
  EXPECT_EQ(readFile("SHUT/READONLY.RND"), hundredBytes());
  ::chmod("SHUT", 0755);
}

TEST_F(RecordFileTest, AProgramBeingRunIsReadAlone) {
  // The host refuses to open a running executable for writing, to root as well.
  const std::string busy = dir() + "/BUSY.RND";
  writeFile(busy, readFile("/bin/sleep"), 0755);
  pid_t running = ::fork();
  if (running == 0) {
    ::execl(busy.c_str(), "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Until the exec is done the file is not yet busy; the open says so by succeeding for
  // reading and writing, so wait until the child runs the file.
  std::string exe = "/proc/" + std::to_string(running) + "/exe";
  for (int i = 0; i < 500; ++i) {
    char target[4096] = {};
    if (::readlink(exe.c_str(), target, sizeof target - 1) > 0 && busy == target) break;
    ::usleep(10000);
  }
  ASSERT_LT(::open(busy.c_str(), O_RDWR | O_CLOEXEC), 0);
  ASSERT_EQ(errno, ETXTBSY);
  EXPECT_EQ(inChild(RunAs::self, [&] { openAndReadFirstRecord(busy, readFile(busy)); }), 0);
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
}

TEST_F(RecordFileTest, OnAReadOnlyFileSystemAFileIsReadAndAMissingOneFails) {
  // A read-only mount of our own, in a mount namespace that ends with the child.
  ASSERT_EQ(::mkdir("RO", 0755), 0);
  const std::string mount = dir() + "/RO";
  int status = inChild(RunAs::self, [&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount.c_str(), "tmpfs", 0, nullptr) != 0) {
      ::_exit(200);  // no mount namespace here
    }
    writeFile(mount + "/HBFILE.RND", hundredBytes());
    if (::mount("tmpfs", mount.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      ::_exit(201);
    }
    openAndReadFirstRecord(mount + "/HBFILE.RND", hundredBytes());
    int missing = errorCode([&] { openAndReadFirstRecord(mount + "/NEW.RND", ""); });
    if (missing != err::writeProtected) ::_exit(4);
  });
  if (status == 200) GTEST_SKIP() << "cannot make a mount namespace here";
  EXPECT_EQ(status, 0);
}

TEST_F(RecordFileTest, TooManyOpenFiles) {
  EXPECT_EQ(inChild(RunAs::self,
                    [] {
                      // One error raised before the limit: the first time, the sanitizers
                      // check the error's type through a pipe, which needs descriptors.
                      errorCode([] { console::fatalError(err::tooManyFiles); });
                      rlimit limit{};
                      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(nextDescriptor());
                      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(252);
                      OpenFileTable().openRecordFile(1, "HBFILE.RND", "R", 70);
                    }),
            err::tooManyFiles);
}

TEST(HostErrorTable, MapsEachCondition) {
  const std::pair<int, int> cases[] = {
      {ENOENT, 53}, {ENOTDIR, 76},   {EMFILE, 67}, {ENFILE, 67}, {EACCES, 75},
      {EPERM, 75},  {EROFS, 70},     {ENOMEM, 7},  {EIO, 72},    {ENXIO, 57},
      {ENODEV, 57}, {ENOMEDIUM, 71}, {EISDIR, 51}, {ELOOP, 51},  {0, 51},
  };
  for (auto [host, code] : cases) EXPECT_EQ(handbook::hostError(host), code) << std::strerror(host);
}

// ---------------------------------------------------------------------------------------
// Fields and reads

TEST_F(RecordFileTest, RecordsOfAHundredByteFile) {
  const std::string bytes = hundredBytes();
  writeFile("HBFILE.RND", bytes);
  OpenFileTable files;
  files.openRecordFile(1, "HBFILE.RND", "R", 70);
  auto recordText = files.bindField(1, {70})[0];

  const std::pair<std::int16_t, std::string> cases[] = {
      {1, bytes.substr(0, 70)},
      {2, bytes.substr(70) + std::string(40, '\0')},
      {3, nuls70},
      {32767, nuls70},
      {1, bytes.substr(0, 70)},  // back again: every read goes to the file
  };
  for (const auto& [number, expected] : cases) {
    files.readRecord(1, number);
    EXPECT_EQ(recordText.text(), expected) << "record " << number;
    EXPECT_EQ(recordText.size(), 70u);
  }
  EXPECT_EQ(errorCode([&] { files.readRecord(1, 0); }), err::badRecordNumber);
  EXPECT_EQ(errorCode([&] { files.readRecord(1, -1); }), err::badRecordNumber);
  EXPECT_EQ(errorCode([&] { files.readRecord(1, -32768); }), err::badRecordNumber);
}

TEST_F(RecordFileTest, ViewsShowTheBufferNotACopy) {
  std::string bytes;
  for (char c = 'a'; c <= 'f'; ++c) bytes += std::string(70, c);
  bytes.replace(0, 70, "abc" + std::string(67, ' '));
  writeFile("HBFILE.RND", bytes);
  OpenFileTable files;
  files.openRecordFile(1, "HBFILE.RND", "R", 70);
  auto recordText = files.bindField(1, {70})[0];

  files.readRecord(1, 1);
  EXPECT_EQ(recordText.text(), "abc" + std::string(67, ' '));  // trailing blanks stay
  files.readRecord(1, 5);
  EXPECT_EQ(recordText.text(), std::string(70, 'e'));
  files.readRecord(1, 6);
  EXPECT_EQ(recordText.text(), std::string(70, 'f'));
}

TEST_F(RecordFileTest, BindFieldSplitsTheBufferAndStartsAfreshEachTime) {
  writeFile("HBFILE.RND", hundredBytes());
  OpenFileTable files;
  files.openRecordFile(1, "HBFILE.RND", "R", 70);
  files.readRecord(1, 1);
  const std::string record = hundredBytes().substr(0, 70);

  auto parts = files.bindField(1, {10, 0, 20, 40});
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].text(), record.substr(0, 10));
  EXPECT_EQ(parts[1].text(), "");
  EXPECT_EQ(parts[2].text(), record.substr(10, 20));
  EXPECT_EQ(parts[3].text(), record.substr(30, 40));

  // Each call binds from offset 0 again, so 70 still fits after 70 was bound.
  EXPECT_EQ(files.bindField(1, {70})[0].text(), record);
  EXPECT_EQ(files.bindField(1, {30})[0].text(), record.substr(0, 30));

  const std::initializer_list<std::int16_t> tooWide[] = {{71}, {35, 36}, {-1}, {10, -5}};
  for (auto widths : tooWide)
    EXPECT_EQ(errorCode([&] { files.bindField(1, widths); }), err::fieldTooWide);
}

TEST_F(RecordFileTest, NumbersThatAreNotOpen) {
  OpenFileTable files;
  files.openRecordFile(1, "HBFILE.RND", "R", 70);
  EXPECT_EQ(errorCode([&] { files.bindField(2, {70}); }), err::badFileMode);
  EXPECT_EQ(errorCode([&] { files.readRecord(2, 1); }), err::badFileMode);
  files.closeRecordFile(1);
  EXPECT_EQ(errorCode([&] { files.readRecord(1, 1); }), err::badFileMode);
  EXPECT_EQ(errorCode([&] { files.closeRecordFile(1); }), 0);  // a second close does nothing
  EXPECT_EQ(errorCode([&] { files.closeRecordFile(7); }), 0);
  files.openRecordFile(1, "HBFILE.RND", "R", 70);  // the number is free again
  EXPECT_TRUE(files.isOpen(1));
}

TEST_F(RecordFileTest, LastRecordOfTheLongestRecordsIsFound) {
  // Record 32767 of 32735 bytes starts past 1 GB; the file is sparse.
  const off_t start = off_t{32766} * 32735;
  int fd = ::open("HBFILE.RND", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, "LAST", 4, start), 4);
  ::close(fd);

  OpenFileTable files;
  files.openRecordFile(1, "HBFILE.RND", "R", 32735);
  auto record = files.bindField(1, {32735})[0];
  files.readRecord(1, 32767);
  EXPECT_EQ(record.text(), "LAST" + std::string(32731, '\0'));
  files.readRecord(1, 32766);
  EXPECT_EQ(record.text(), std::string(32735, '\0'));
}

TEST_F(RecordFileTest, FileCutShortWhileOpenReadsAsNuls) {
  const std::string bytes = std::string(70, 'a') + std::string(70, 'b') + std::string(70, 'c');
  writeFile("HBFILE.RND", bytes);
  OpenFileTable files;
  files.openRecordFile(1, "HBFILE.RND", "R", 70);
  auto recordText = files.bindField(1, {70})[0];
  files.readRecord(1, 3);
  EXPECT_EQ(recordText.text(), std::string(70, 'c'));

  ASSERT_EQ(::truncate("HBFILE.RND", 100), 0);
  files.readRecord(1, 3);
  EXPECT_EQ(recordText.text(), nuls70);
  files.readRecord(1, 2);
  EXPECT_EQ(recordText.text(), std::string(30, 'b') + std::string(40, '\0'));
  files.readRecord(1, 1);
  EXPECT_EQ(recordText.text(), std::string(70, 'a'));
}

TEST_F(RecordFileTest, ReadingNeverChangesTheFile) {
  writeFile("HBFILE.RND", hundredBytes());
  // An old time, so that any write would visibly move it.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, "HBFILE.RND", old, 0), 0);
  struct stat before {};
  ASSERT_EQ(::stat("HBFILE.RND", &before), 0);
  {
    OpenFileTable files;
    files.openRecordFile(1, "hbfile.rnd", "r", 70);
    files.bindField(1, {70});
    for (std::int16_t n = 1; n <= 20; ++n) files.readRecord(1, n);
    files.readRecord(1, 32767);
    files.closeRecordFile(1);
  }
  struct stat after {};
  ASSERT_EQ(::stat("HBFILE.RND", &after), 0);
  EXPECT_EQ(readFile("HBFILE.RND"), hundredBytes());
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// syscr in /proc/self/io counts the read-family calls of the process.
long readCallsSoFar() {
  int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[1024] = {};
  ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  const char* field = got > 0 ? std::strstr(text, "syscr:") : nullptr;
  return field == nullptr ? -1 : std::strtol(field + 6, nullptr, 10);
}

TEST_F(RecordFileTest, EachReadIsOneReadCall) {
  if (readCallsSoFar() < 0) GTEST_SKIP() << "no /proc/self/io here";
  writeFile("HBFILE.RND", hundredBytes());
  OpenFileTable files;
  files.openRecordFile(1, "HBFILE.RND", "R", 70);
  files.bindField(1, {70});

  // What looking costs by itself, so that it can be taken off.
  long first = readCallsSoFar();
  long looking = readCallsSoFar() - first;

  long before = readCallsSoFar();
  for (int i = 0; i < 1000; ++i) files.readRecord(1, static_cast<std::int16_t>(i % 4 + 1));
  long after = readCallsSoFar();
  EXPECT_EQ(after - before - looking, 1000);
}

// ---------------------------------------------------------------------------------------
// Closing

TEST_F(RecordFileTest, FailedCloseStillFreesTheNumber) {
  OpenFileTable files;
  int handle = nextDescriptor();
  files.openRecordFile(1, "HBFILE.RND", "R", 70);
  ASSERT_EQ(::close(handle), 0);  // behind the table's back, so that its close fails

  EXPECT_EQ(errorCode([&] { files.closeRecordFile(1); }), err::otherFailure);
  EXPECT_FALSE(files.isOpen(1));
  EXPECT_EQ(files.openCount(), 0u);
}

TEST_F(RecordFileTest, CloseAllClosesEveryFilePastFailures) {
  OpenFileTable files;
  int handles[3];
  for (std::int16_t n = 1; n <= 3; ++n) {
    handles[n - 1] = nextDescriptor();
    files.openRecordFile(n, "F" + std::to_string(n), "R", 70);
  }
  ASSERT_EQ(::close(handles[1]), 0);

  files.closeAllRecordFiles();
  EXPECT_EQ(files.openCount(), 0u);
  EXPECT_EQ(::fcntl(handles[0], F_GETFD), -1);
  EXPECT_EQ(::fcntl(handles[2], F_GETFD), -1);
  files.openRecordFile(2, "F2", "R", 70);
  EXPECT_TRUE(files.isOpen(2));
}

}  // namespace
