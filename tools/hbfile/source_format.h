#pragma once
// The readable source of a handbook file, both ways: `buildRecordFile` turns source text
// into the bytes of HBFILE.RND, `dumpRecordFile` writes any such file back as source, so
// that building the dump gives the same bytes again.
//
// The source, one line at a time:
//   # comment            places nothing
//   @title               the following lines go from record 1 (the title page)
//   @topic N             ... from the first record of general topic N (1..17)
//   @program N           ... from the first record of degree program N (1..6)
//   @record N            ... from record N (1..lastPlaceableRecord)
//   @size BYTES          the file is exactly BYTES long (cut, or padded with NULs)
//   anything else        one record: the text in code page 437, padded with blanks to 70
// Escapes in text: \\ a backslash, \xHH any byte, and at the start of a line \# and \@.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hbfile {

// The browser never reads past record 32767, but a source may place records up to the
// largest file the tool handles, so that any such file comes back unchanged from a dump.
// A build that would come out longer is an error: the last record fits only cut by @size.
inline constexpr std::size_t largestFileSize = std::size_t{64} << 20;
inline constexpr int lastPlaceableRecord = static_cast<int>((largestFileSize + 69) / 70);
// The longest source the build reads: a dump of the largest file stays well under it (at
// most 4 bytes of source per byte, for \xHH, with a @record line where a run of records
// starts, after a NUL record at least), so every file that dump accepts builds back.
inline constexpr std::size_t largestSourceSize = 5 * largestFileSize;

// Where a fault in the source is: line and column counted from 1, the column in
// characters (not bytes) so that it matches what an editor shows.
struct SourceError {
  std::size_t line = 0;
  std::size_t column = 0;
  std::string message;
};

struct BuildResult {
  std::string bytes;                // the file's content; meaningful only without errors
  std::vector<SourceError> errors;  // in source order
  bool ok() const { return errors.empty(); }
};

BuildResult buildRecordFile(std::string_view source);

// The source of a record file, or the reason it has none: a file longer than
// `largestFileSize`.
struct DumpResult {
  std::string source;
  std::optional<std::string> error;
};

DumpResult dumpRecordFile(std::string_view bytes);

}  // namespace hbfile
