// readRecord against the plainest way to read the same record: one pread into a buffer.
// Both cycle through every record of a 32,767-record file in a temporary directory.
//
//   record_bench [benchmark options]   the timings (Google Benchmark)
//   record_bench --reads=N             N readRecord calls after opening; prints the read
//                                      system calls per record from /proc/self/io (syscr),
//                                      and makes a clean trace for counting every call

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "handbook/record_file.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr std::int16_t fileNumber = 1;
constexpr std::int16_t recordLength = 70;
constexpr std::int16_t lastRecord = 32767;

std::int16_t nextRecord(std::int16_t n) {
  return n == lastRecord ? std::int16_t{1} : static_cast<std::int16_t>(n + 1);
}

void BM_readRecord(benchmark::State& state) {
  handbook::OpenFileTable files;
  files.openRecordFile(fileNumber, "HBFILE.RND", "R", recordLength);
  handbook::FieldView view = files.bindField(fileNumber, {recordLength}).front();
  std::int16_t n = 1;
  for (auto _ : state) {
    files.readRecord(fileNumber, n);
    benchmark::DoNotOptimize(view.text().data());
    benchmark::ClobberMemory();
    n = nextRecord(n);
  }
}
BENCHMARK(BM_readRecord);

void BM_plainPread(benchmark::State& state) {
  int fd = ::open("HBFILE.RND", O_RDWR);
  char buffer[recordLength];
  std::int16_t n = 1;
  for (auto _ : state) {
    ssize_t got = ::pread(fd, buffer, recordLength, static_cast<off_t>(n - 1) * recordLength);
    if (got < recordLength)
      std::memset(buffer + (got > 0 ? got : 0), 0, recordLength - (got > 0 ? got : 0));
    benchmark::DoNotOptimize(buffer);
    benchmark::ClobberMemory();
    n = nextRecord(n);
  }
  ::close(fd);
}
BENCHMARK(BM_plainPread);

long readCalls() {
  std::FILE* io = std::fopen("/proc/self/io", "r");
  if (io == nullptr) return -1;
  char line[128];
  long calls = -1;
  while (std::fgets(line, sizeof line, io) != nullptr) {
    if (std::sscanf(line, "syscr: %ld", &calls) == 1) break;
  }
  std::fclose(io);
  return calls;
}

int countReads(long reads) {
  handbook::OpenFileTable files;
  files.openRecordFile(fileNumber, "HBFILE.RND", "R", recordLength);
  files.bindField(fileNumber, {recordLength});
  std::int16_t n = 1;
  long before = readCalls();
  for (long i = 0; i < reads; ++i) {
    files.readRecord(fileNumber, n);
    n = nextRecord(n);
  }
  long after = readCalls();
  std::printf("%.3f\n", static_cast<double>(after - before) / static_cast<double>(reads));
  return 0;
}

// A directory of its own holding the file, left again (and removed) at the end.
class Workspace {
 public:
  Workspace() {
    std::string record(recordLength, ' ');
    std::ofstream out(dir_ / "HBFILE.RND", std::ios::binary);
    for (int n = 1; n <= lastRecord; ++n) {
      std::string line = "Record " + std::to_string(n);
      record.replace(0, line.size(), line);
      out.write(record.data(), recordLength);
    }
    out.close();
    if (::chdir(dir_.path().c_str()) != 0) std::exit(1);
  }
  // Out of the directory before it goes.
  ~Workspace() {
    if (::chdir("/") != 0) std::perror("record_bench: chdir /");
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

 private:
  test_support::TempDir dir_{"hbrecords"};
};

}  // namespace

int main(int argc, char** argv) {
  Workspace workspace;
  if (argc == 2 && std::strncmp(argv[1], "--reads=", 8) == 0) {
    return countReads(std::atol(argv[1] + 8));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
