#include "handbook/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "console/runtime_error.h"

namespace handbook {

namespace err = console::err;

namespace {

constexpr std::int16_t longestRecord = 32735;
constexpr std::size_t longestName = 255;

// Another program may create or remove the file between our open and our create; a few
// rounds settle that. A dangling symbolic link never settles and ends as "not found".
constexpr int openRounds = 8;

// O_NONBLOCK so that a FIFO or a device in place of the file cannot stall the open; the
// descriptor is made blocking again once we know it is a regular file.
constexpr int openFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Only the first character counts, and random access is the only mode there is.
bool isRandomMode(std::string_view mode) {
  if (mode.empty()) return false;
  char first = mode.front();
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  return first == 'R';
}

std::string hostName(std::string_view name, NameRule rule) {
  if (rule == NameRule::hostPath) return std::string(name);
  std::string converted(name.substr(0, longestName));
  for (char& c : converted) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return converted;
}

// The layer never writes a record, so where the host refuses writing (a file others may
// only read, a read-only file system, a program being run) reading is all it needs.
bool writingRefused(int errnoValue) {
  return errnoValue == EACCES || errnoValue == EPERM || errnoValue == EROFS ||
         errnoValue == ETXTBSY;
}

int openExisting(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDWR | openFlags);
  if (fd >= 0 || !writingRefused(errno)) return fd;
  // A file that cannot be read either fails with what the read-only open says.
  return ::open(name.c_str(), O_RDONLY | openFlags);
}

// Whether a directory of the path is missing, which a failed open alone does not tell.
bool directoryMissing(const std::string& name) {
  std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return false;
  std::string directory = slash == 0 ? "/" : name.substr(0, slash);
  struct stat info {};
  return ::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

int openOrCreate(const std::string& name, IfMissing missing) {
  for (int round = 0; round < openRounds; ++round) {
    int fd = openExisting(name);
    if (fd >= 0 || errno != ENOENT) return fd;
    if (missing == IfMissing::fail) {
      errno = directoryMissing(name) ? ENOTDIR : ENOENT;
      return -1;
    }
    // O_EXCL: never follow a symbolic link to create a file somewhere else.
    fd = ::open(name.c_str(), O_RDWR | openFlags | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) return fd;
    // With O_CREAT, "no such entry" can only mean a directory of the path is missing.
    if (errno == ENOENT) errno = ENOTDIR;
    if (errno != EEXIST) return -1;
  }
  errno = ENOENT;
  return -1;
}

[[noreturn]] void raiseHostError(int errnoValue) { console::fatalError(hostError(errnoValue)); }

// Refuses anything but a regular file, then drops O_NONBLOCK for the reads.
void acceptRegularFile(int fd) {
  struct stat info {};
  int failure = 0;
  if (::fstat(fd, &info) != 0) {
    failure = hostError(errno);
  } else if (!S_ISREG(info.st_mode)) {
    failure = err::otherFailure;
  } else {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) failure = hostError(errno);
  }
  if (failure != 0) {
    ::close(fd);
    console::fatalError(failure);
  }
}

}  // namespace

int hostError(int errnoValue) noexcept {
  struct Mapping {
    int host;
    int code;
  };
  static constexpr Mapping table[] = {
      {ENOENT, err::fileNotFound},  {ENOTDIR, err::pathNotFound}, {EMFILE, err::tooManyFiles},
      {ENFILE, err::tooManyFiles},  {EACCES, err::accessDenied},  {EPERM, err::accessDenied},
      {EROFS, err::writeProtected}, {ENOMEM, err::outOfMemory},   {EIO, err::deviceIoError},
      {ENXIO, err::deviceFailure},  {ENODEV, err::deviceFailure}, {ENOMEDIUM, err::driveNotReady},
  };
  for (const Mapping& m : table) {
    if (m.host == errnoValue) return m.code;
  }
  return err::otherFailure;
}

OpenFileTable::~OpenFileTable() { closeAllRecordFiles(); }

HandbookFile* OpenFileTable::find(std::int16_t fileNumber) {
  auto it = std::find_if(files_.begin(), files_.end(),
                         [fileNumber](const HandbookFile& f) { return f.number == fileNumber; });
  return it == files_.end() ? nullptr : &*it;
}

bool OpenFileTable::isOpen(std::int16_t fileNumber) const {
  return std::any_of(files_.begin(), files_.end(),
                     [fileNumber](const HandbookFile& f) { return f.number == fileNumber; });
}

void OpenFileTable::openRecordFile(std::int16_t fileNumber, std::string_view name,
                                   std::string_view mode, std::int16_t recordLength,
                                   NameRule rule, IfMissing missing) {
  if (!isRandomMode(mode)) console::fatalError(err::badFileMode);
  // The host ends a name at a NUL; a name holding one would open some other file.
  if (name.empty() || name.find('\0') != std::string_view::npos)
    console::fatalError(err::badFileName);
  std::string converted = hostName(name, rule);
  if (recordLength < 1 || recordLength > longestRecord)
    console::fatalError(err::argumentOutOfRange);
  if (find(fileNumber) != nullptr) console::fatalError(err::fileAlreadyOpen);

  HandbookFile file;
  file.number = fileNumber;
  file.recordLength = static_cast<std::uint16_t>(recordLength);
  file.buffer.reset(new (std::nothrow) char[file.recordLength]);
  if (!file.buffer) console::fatalError(err::outOfTextSpace);

  file.handle = openOrCreate(converted, missing);
  if (file.handle < 0) raiseHostError(errno);
  acceptRegularFile(file.handle);
  files_.push_back(std::move(file));
}

std::vector<FieldView> OpenFileTable::bindField(std::int16_t fileNumber,
                                                std::initializer_list<std::int16_t> widths) {
  HandbookFile* file = find(fileNumber);
  if (file == nullptr) console::fatalError(err::badFileMode);
  std::vector<FieldView> views;
  views.reserve(widths.size());
  std::size_t position = 0;
  for (std::int16_t width : widths) {
    // Widths are 16-bit unsigned: a negative one is huge and so never fits.
    std::size_t span = static_cast<std::uint16_t>(width);
    if (position + span > file->recordLength) console::fatalError(err::fieldTooWide);
    views.emplace_back(file->buffer.get() + position, span);
    position += span;
  }
  return views;
}

void OpenFileTable::readRecord(std::int16_t fileNumber, std::int16_t recordNumber) {
  HandbookFile* file = find(fileNumber);
  if (file == nullptr) console::fatalError(err::badFileMode);
  if (recordNumber <= 0) console::fatalError(err::badRecordNumber);

  const std::size_t length = file->recordLength;
  const off_t position = static_cast<off_t>(recordNumber - 1) * static_cast<off_t>(length);
  ssize_t got;
  do {
    got = ::pread(file->handle, file->buffer.get(), length, position);
  } while (got < 0 && errno == EINTR);
  if (got < 0) raiseHostError(errno);
  // The tail of a file, or a file cut short meanwhile, reads as NULs.
  std::size_t arrived = static_cast<std::size_t>(got);
  if (arrived < length) std::memset(file->buffer.get() + arrived, 0, length - arrived);
}

void OpenFileTable::closeRecordFile(std::int16_t fileNumber) {
  HandbookFile* file = find(fileNumber);
  if (file == nullptr) return;
  int handle = file->handle;
  files_.erase(files_.begin() + (file - files_.data()));
  // Don't retry close on EINTR: the descriptor is gone, and nothing was written to lose.
  if (::close(handle) != 0 && errno != EINTR) raiseHostError(errno);
}

void OpenFileTable::closeAllRecordFiles() noexcept {
  // Oldest first; a failing close is of no interest at this point.
  for (HandbookFile& file : files_) ::close(file.handle);
  files_.clear();
}

}  // namespace handbook
