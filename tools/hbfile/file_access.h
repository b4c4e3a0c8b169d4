#pragma once
// Whole-file reads and all-or-nothing writes for the tool. Failures come back as a
// message naming the file and the host's reason; nothing here exits or throws.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hbfile {

struct FileRead {
  std::string bytes;
  std::optional<std::string> error;
};

// Reads the whole file; a file longer than `limit` bytes is refused.
FileRead readWholeFile(const std::string& path, std::size_t limit);

// Writes the bytes to a new file in the same directory and renames it over `path`, so
// that `path` holds either its old content or all of the new one, never a part. SIGINT,
// SIGTERM or SIGHUP meanwhile removes the new file, then ends the program by that signal.
std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view bytes);

// Writes the bytes to what `path` names, which is never replaced unless it is a regular
// file: a regular (or a new) file all or nothing, as writeFileAtomically does; a character
// device or a FIFO by writing through it, as cp does, so that -o /dev/null works; standard
// output, where a symbolic link names it (as /dev/stdout does), as standard output.
// Anything else is refused as outputRefusal says.
std::optional<std::string> writeOutput(const std::string& path, std::string_view bytes);

// Why a command that reads `input` must not write `output`: it is the input itself (the
// same file, by device and inode, a hard link included); a directory, a socket or a block
// device; or a symbolic link to anything but a character device, a FIFO or standard
// output, since hbfile never replaces a link. None when it may be written.
std::optional<std::string> outputRefusal(const std::string& input, const std::string& output);

// Writes all the bytes to a descriptor (standard output), retrying short writes.
std::optional<std::string> writeAll(int descriptor, std::string_view bytes);

}  // namespace hbfile
