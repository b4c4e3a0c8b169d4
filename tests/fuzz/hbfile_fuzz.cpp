// hbfile's build and dump on any bytes. Taken as a record file, the dump builds back to the
// same bytes. Taken as source, a build either fails with errors and no bytes, or gives a
// file of at most 64 MiB whose dump builds back to it. check never fails on either.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "tools/hbfile/record_check.h"
#include "tools/hbfile/source_format.h"

namespace {

void roundTrip(std::string_view file, const char* what) {
  hbfile::DumpResult dumped = hbfile::dumpRecordFile(file);
  FUZZ_CHECK(!dumped.error,
             std::string(what) + ": dump refused " + std::to_string(file.size()) + " bytes");
  FUZZ_CHECK(dumped.source.size() <= hbfile::largestSourceSize, "a dump past the source limit");
  hbfile::BuildResult rebuilt = hbfile::buildRecordFile(dumped.source);
  FUZZ_CHECK(rebuilt.ok(), std::string(what) + ": the dump does not build: line " +
                               std::to_string(rebuilt.errors.empty() ? 0 : rebuilt.errors[0].line) +
                               ": " + (rebuilt.errors.empty() ? "" : rebuilt.errors[0].message));
  FUZZ_CHECK(rebuilt.bytes == file, std::string(what) + ": the dump builds other bytes");
  hbfile::checkRecordFile(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  roundTrip(bytes, "as a record file");
  hbfile::BuildResult built = hbfile::buildRecordFile(bytes);
  if (!built.ok()) {
    FUZZ_CHECK(built.bytes.empty(), "a failed build with bytes");
    for (const hbfile::SourceError& error : built.errors) {
      FUZZ_CHECK(error.line >= 1 && error.column >= 1, "an error at line or column 0");
    }
    return 0;
  }
  FUZZ_CHECK(built.bytes.size() <= hbfile::largestFileSize, "a build past 64 MiB");
  roundTrip(built.bytes, "as built from source");
  return 0;
}
