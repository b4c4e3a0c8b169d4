#include "tools/hbfile/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace hbfile {

namespace {

std::string failure(const std::string& path, std::string_view doing, int errnoValue) {
  return path + ": cannot " + std::string(doing) + ": " + std::strerror(errnoValue);
}

// Closes on every path out; close is not retried on EINTR (the descriptor is gone).
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

mode_t newFileMode(const std::string& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    return existing.st_mode & 07777;
  }
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- The temporary file and the signals that end the tool ---------------------------------

// What the handler removes: a fixed buffer, as a handler may not allocate.
char gTemporary[PATH_MAX];
volatile std::sig_atomic_t gHaveTemporary = 0;
constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP};

void removeTemporaryAndEnd(int sig) {
  if (gHaveTemporary != 0) ::unlink(gTemporary);
  ::raise(sig);  // the handler has reset itself: the signal now ends the tool as it would have
}

sigset_t endingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEndingSignals) sigaddset(&set, sig);
  return set;
}

// While alive, an ending signal removes the temporary file first. The file becomes known
// (or is forgotten) with the signals held back, so that none comes in between.
class TemporaryFileGuard {
 public:
  TemporaryFileGuard() {
    struct sigaction action {};
    action.sa_handler = removeTemporaryAndEnd;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], nullptr, &previous_[i]);
      // A signal the caller chose to ignore (nohup) stays ignored.
      if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kEndingSignals[i], &action, nullptr);
    }
  }
  ~TemporaryFileGuard() {
    forget();
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }
  TemporaryFileGuard(const TemporaryFileGuard&) = delete;
  TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

  // Makes the file from the template (as mkostemp does) and takes charge of it.
  int create(std::string& pathTemplate) {
    if (pathTemplate.size() >= sizeof gTemporary) {
      errno = ENAMETOOLONG;
      return -1;
    }
    HeldBack held;
    int fd = ::mkostemp(pathTemplate.data(), O_CLOEXEC);
    if (fd >= 0) {
      std::memcpy(gTemporary, pathTemplate.c_str(), pathTemplate.size() + 1);
      gHaveTemporary = 1;
    }
    return fd;
  }
  // Renames the file to `target`; from then on a signal leaves it there.
  int rename(const std::string& target) {
    HeldBack held;
    int result = ::rename(gTemporary, target.c_str());
    if (result == 0) gHaveTemporary = 0;
    return result;
  }
  // Removes the file, if it is still there.
  void forget() {
    HeldBack held;
    if (gHaveTemporary != 0) ::unlink(gTemporary);
    gHaveTemporary = 0;
  }

 private:
  struct HeldBack {
    HeldBack() {
      sigset_t set = endingSignals();
      ::sigprocmask(SIG_BLOCK, &set, &previous);
    }
    ~HeldBack() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }
    sigset_t previous;
  };
  std::array<struct sigaction, kEndingSignals.size()> previous_{};
};

// ---- What an output names ---------------------------------------------------------------

enum class Output {
  file,            // a regular file, or none yet: replaced all or nothing
  writeThrough,    // a character device or a FIFO
  standardOutput,  // named by a link, as /dev/stdout names it
  link,            // a link to anything else
  directory,
  socket,
  blockDevice,
};

Output classify(const std::string& path) {
  struct stat node {};
  if (::lstat(path.c_str(), &node) != 0) return Output::file;  // new, or the write says why
  if (S_ISLNK(node.st_mode)) {
    struct stat target {};
    struct stat out {};
    if (::stat(path.c_str(), &target) != 0) return Output::link;
    if (::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == target.st_dev &&
        out.st_ino == target.st_ino) {
      return Output::standardOutput;
    }
    return S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode) ? Output::writeThrough
                                                                : Output::link;
  }
  if (S_ISCHR(node.st_mode) || S_ISFIFO(node.st_mode)) return Output::writeThrough;
  if (S_ISDIR(node.st_mode)) return Output::directory;
  if (S_ISSOCK(node.st_mode)) return Output::socket;
  if (S_ISBLK(node.st_mode)) return Output::blockDevice;
  return Output::file;
}

std::optional<std::string> refusalOf(Output kind, const std::string& path) {
  const char* what = kind == Output::directory ? "a directory"
                     : kind == Output::socket  ? "a socket"
                     : kind == Output::blockDevice ? "a block device"
                                                   : nullptr;
  if (what != nullptr) {
    return path + ": is " + what + ", which hbfile neither replaces nor writes to; " +
           "nothing written";
  }
  if (kind != Output::link) return std::nullopt;
  std::vector<char> target(PATH_MAX + 1, '\0');
  ssize_t length = ::readlink(path.c_str(), target.data(), target.size() - 1);
  std::string to =
      length > 0 ? " (to " + std::string(target.data(), static_cast<std::size_t>(length)) + ")"
                 : "";
  return path + ": is a symbolic link" + to +
         "; hbfile never replaces a link, and writes through one only to a character "
         "device, a FIFO or standard output, so name the file itself; nothing written";
}

// 0, or the errno of the write that failed.
int writeFully(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t put = ::write(descriptor, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return errno;
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

}  // namespace

FileRead readWholeFile(const std::string& path, std::size_t limit) {
  FileRead result;
  int fd;
  do {
    // Not blocking in open: a FIFO nobody writes to would hold the tool up for ever.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = failure(path, "open", errno);
    return result;
  }
  Descriptor file(fd);
  // Reads may wait again: a pipe with a writer delivers its data, one without ends at once.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    result.error = failure(path, "read", EISDIR);
    return result;
  }
  if (S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= limit) {
    result.bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  std::vector<char> chunk(1 << 16);
  for (;;) {
    ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      result.error = failure(path, "read", errno);
      result.bytes.clear();
      return result;
    }
    if (got == 0) break;
    if (result.bytes.size() + static_cast<std::size_t>(got) > limit) {
      result.error = path + ": file is longer than " + std::to_string(limit) + " bytes";
      result.bytes.clear();
      return result;
    }
    result.bytes.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return result;
}

std::optional<std::string> writeAll(int descriptor, std::string_view bytes) {
  if (int problem = writeFully(descriptor, bytes)) return std::string(std::strerror(problem));
  return std::nullopt;
}

std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes) {
  if (path.empty() || path.back() == '/') return failure(path, "write", EISDIR);
  std::string temporary = directoryOf(path) + "/." + baseNameOf(path) + ".XXXXXX";
  const mode_t mode = newFileMode(path);
  TemporaryFileGuard guard;
  Descriptor file(guard.create(temporary));
  if (file.get() < 0) return failure(path, "create a file beside", errno);

  auto abandon = [&](std::string_view doing, int errnoValue) {
    guard.forget();
    return failure(path, doing, errnoValue);
  };
  if (int problem = writeFully(file.get(), bytes)) return abandon("write", problem);
  if (::fchmod(file.get(), mode) != 0) return abandon("set the mode of", errno);
  if (::fsync(file.get()) != 0) return abandon("write", errno);
  if (::close(file.release()) != 0) return abandon("write", errno);
  if (guard.rename(path) != 0) return abandon("replace", errno);
  return std::nullopt;
}

std::optional<std::string> writeOutput(const std::string& path, std::string_view bytes) {
  const Output kind = classify(path);
  if (kind == Output::file) return writeFileAtomically(path, bytes);
  if (kind == Output::standardOutput) {
    if (auto problem = writeAll(STDOUT_FILENO, bytes)) return path + ": cannot write: " + *problem;
    return std::nullopt;
  }
  if (kind != Output::writeThrough) return refusalOf(kind, path);
  int fd;
  do {
    // A FIFO waits here for its reader, as it does for cp and the shell.
    fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failure(path, "open", errno);
  Descriptor output(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return failure(path, "write", errno);
  // Replaced by something else since it was looked at: write nothing into that.
  if (!S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode)) {
    return path + ": changed while hbfile ran; nothing written";
  }
  if (int problem = writeFully(fd, bytes)) return failure(path, "write", problem);
  if (::close(output.release()) != 0) return failure(path, "write", errno);
  return std::nullopt;
}

std::optional<std::string> outputRefusal(const std::string& input, const std::string& output) {
  if (auto refusal = refusalOf(classify(output), output)) return refusal;
  struct stat in {};
  struct stat out {};
  if (::stat(input.c_str(), &in) == 0 && ::stat(output.c_str(), &out) == 0 &&
      in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
    return output + ": is the input file itself (" + input + "); nothing written";
  }
  return std::nullopt;
}

}  // namespace hbfile
