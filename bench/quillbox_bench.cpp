// Benchmarks: sorting with duplicate removal of a full record, beside the
// literal exchange sort, and the load and save of a 3000-name record file.
//
//   build/bench/quillbox_bench            (or: make bench)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "entry/sorting.h"
#include "fakes/literal_sort.h"
#include "fakes/memory_fs.h"
#include "record/recordfile.h"

namespace {

std::string numbered(int i) {
  std::string digits = std::to_string(i);
  return "F" + std::string(4 - digits.size(), '0') + digits + ".ZIP";
}

// Sorted but for the last name, which belongs first: as many passes as names.
std::vector<qb::Text> worstCase() {
  std::vector<qb::Text> names;
  for (int i = 2; i <= 3000; ++i) names.push_back(numbered(i));
  names.push_back(numbered(1));
  return names;
}

std::vector<qb::Text> reversed() {
  std::vector<qb::Text> names;
  for (int i = 3000; i >= 1; --i) names.push_back(numbered(i));
  return names;
}

void fastPath(benchmark::State& state, std::vector<qb::Text> (*make)()) {
  const std::vector<qb::Text> input = make();
  for (auto _ : state) {
    std::vector<qb::Text> names = input;
    benchmark::DoNotOptimize(qb::sortNames(names));
    benchmark::DoNotOptimize(qb::removeDuplicates(names));
  }
}

void literal(benchmark::State& state, std::vector<qb::Text> (*make)()) {
  const std::vector<qb::Text> input = make();
  for (auto _ : state) benchmark::DoNotOptimize(qb::test::literalSortAndDeduplicate(input));
}

qb::Record fullRecord() {
  qb::Record record;
  record.headerLine = "Downloads";
  record.recordCount = 3000;
  for (int i = 1; i <= 3000; ++i) record.list[i] = numbered(i);
  return record;
}

// The real file system, in a folder of its own.
struct ScratchFolder {
  ScratchFolder() {
    char pattern[] = "/tmp/quillbox-bench-XXXXXX";
    path = ::mkdtemp(pattern);
    old = ::getcwd(buffer, sizeof buffer);
    if (::chdir(path.c_str()) != 0) std::abort();
  }
  ~ScratchFolder() {
    ::unlink(qb::RecordFileName);
    if (::chdir(old.c_str()) != 0) std::abort();
    ::rmdir(path.c_str());
  }
  char buffer[4096];
  std::string path, old;
};

void saveFullRecord(benchmark::State& state) {
  ScratchFolder folder;
  const qb::Record record = fullRecord();
  for (auto _ : state) qb::saveRecord(qb::posixFileSystem(), record);
}

void loadFullRecord(benchmark::State& state) {
  ScratchFolder folder;
  qb::saveRecord(qb::posixFileSystem(), fullRecord());
  for (auto _ : state) {
    qb::Record record;
    qb::readRecord(qb::posixFileSystem(), qb::RecordFileName, record);
    benchmark::DoNotOptimize(record.recordCount);
  }
}

void saveFullRecordInMemory(benchmark::State& state) {
  qb::test::MemoryFileSystem fs;
  const qb::Record record = fullRecord();
  for (auto _ : state) qb::saveRecord(fs, record);
}

void loadFullRecordInMemory(benchmark::State& state) {
  qb::test::MemoryFileSystem fs;
  qb::saveRecord(fs, fullRecord());
  for (auto _ : state) {
    qb::Record record;
    qb::readRecord(fs, qb::RecordFileName, record);
    benchmark::DoNotOptimize(record.recordCount);
  }
}

}  // namespace

BENCHMARK_CAPTURE(fastPath, worstCase, worstCase)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(literal, worstCase, worstCase)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fastPath, reversed, reversed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(literal, reversed, reversed)->Unit(benchmark::kMillisecond);
BENCHMARK(loadFullRecordInMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(saveFullRecordInMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(loadFullRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(saveFullRecord)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
