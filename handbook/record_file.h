#pragma once
// Fixed-length record files addressed by record number, opened under a file number chosen
// by the caller. The layer never writes a byte to a file. Every failure is a run-time error.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace handbook {

// A view of a stretch of a record buffer. It is no copy: it always shows the buffer's
// current bytes, and its length is always its width.
class FieldView {
 public:
  FieldView() = default;
  FieldView(const char* data, std::size_t width) : data_(data), width_(width) {}
  std::string_view text() const { return {data_, width_}; }
  operator std::string_view() const { return text(); }
  std::size_t size() const { return width_; }

 private:
  const char* data_ = nullptr;
  std::size_t width_ = 0;
};

// One open record file.
struct HandbookFile {
  std::int16_t number = 0;
  int handle = -1;
  std::uint16_t recordLength = 0;
  std::unique_ptr<char[]> buffer;
};

// How the name given to openRecordFile reaches the host.
enum class NameRule {
  pcName,    // as the PC program's names did: a..z become capitals, cut to 255 bytes
  hostPath,  // exactly as given, as a path named by the user is
};

// What opening does when the file is not there.
enum class IfMissing {
  create,  // as the PC program did: the file is created empty and the open succeeds
  fail,    // error 53, file not found; nothing is created
};

// The open files in the order they were opened, with the operations on them.
class OpenFileTable {
 public:
  OpenFileTable() = default;
  ~OpenFileTable();  // closes what is still open, ignoring failures
  OpenFileTable(const OpenFileTable&) = delete;
  OpenFileTable& operator=(const OpenFileTable&) = delete;

  // Errors, first failing check wins: 54 mode, 64 name, 5 record length, 55 number open,
  // 14 buffer, then the host's failure to open or create as mapped by hostError. The file
  // is opened for reading and writing, or for reading alone where the host refuses
  // writing; a missing file is created empty unless `missing` says it must be there.
  void openRecordFile(std::int16_t fileNumber, std::string_view name, std::string_view mode,
                      std::int16_t recordLength, NameRule rule = NameRule::pcName,
                      IfMissing missing = IfMissing::create);
  // 54 when the number is not open, 50 when the widths exceed the record length.
  std::vector<FieldView> bindField(std::int16_t fileNumber,
                                   std::initializer_list<std::int16_t> widths);
  // One pread of the record length; a short read is padded with NULs. 54, 63.
  void readRecord(std::int16_t fileNumber, std::int16_t recordNumber);
  // Nothing happens when the number is not open.
  void closeRecordFile(std::int16_t fileNumber);
  void closeAllRecordFiles() noexcept;

  bool isOpen(std::int16_t fileNumber) const;
  std::size_t openCount() const { return files_.size(); }

 private:
  HandbookFile* find(std::int16_t fileNumber);
  std::vector<HandbookFile> files_;
};

// The run-time error for a host errno, by the one mapping table of the layer.
int hostError(int errnoValue) noexcept;

}  // namespace handbook
