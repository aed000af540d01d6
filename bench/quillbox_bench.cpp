// Benchmarks: sorting with duplicate removal of a full record, beside the
// literal exchange sort; the load and save of a 3000-name record file; and
// the renderer, on a synthetic screen with every cell filled and on the
// screens of a real session (the welcome, the review, a listing page and
// the closing screen), each drawn afresh and from the screen before it,
// with the bytes it sends as a counter; and the worst-case session in
// process with its transcript.
//
//   build/bench/quillbox_bench            (or: make bench)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console/posix/redirected.h"
#include "console/posix/renderer.h"
#include "entry/sorting.h"
#include "fakes/literal_sort.h"
#include "fakes/memory_fs.h"
#include "record/recordfile.h"
#include "session.h"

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
    std::vector<qb::Text> notices;
    benchmark::DoNotOptimize(qb::removeDuplicates(std::span<qb::Text>(names), notices));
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

// ----- the renderer -----

// Every update of the worst-case session, as the display was asked for it.
struct Shot {
  qb::Screen screen;
  int scrolls;
  bool cleared;
};

class Snapshots : public qb::Display {
 public:
  void beforeScroll(const qb::Screen&) override { ++scrolls_; }
  void beforeClear(const qb::Screen&) override {
    cleared_ = true;
    scrolls_ = 0;
  }
  void present(const qb::Screen& screen) override {
    shots.push_back({screen, scrolls_, cleared_});
    shots.back().screen.setListener(nullptr);
    scrolls_ = 0;
    cleared_ = false;
  }
  void beep() override {}
  void handOver(const qb::Screen&) override {}
  void takeBack(qb::Screen&, int&, int&) override {}
  bool isTerminal() const override { return true; }
  void finish(const qb::Screen& screen) override { present(screen); }
  std::vector<Shot> shots;

 private:
  int scrolls_ = 0;
  bool cleared_ = false;
};

const std::vector<Shot>& sessionShots() {
  static const std::vector<Shot> shots = [] {
    Snapshots display;
    qb::bench::runSession(display, qb::bench::worstCaseRecord(),
                          qb::bench::typedReplies(qb::bench::worstCaseReplies()));
    return display.shots;
  }();
  return shots;
}

// The first update whose screen has `text` at the start of `row`; the last
// one for an empty text.
std::size_t shotWith(int row, const std::string& text) {
  const auto& shots = sessionShots();
  if (text.empty()) return shots.size() - 1;
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (shots[i].screen.rowTrimmed(row).rfind(text, 0) == 0) return i;
  }
  std::abort();
}

void renderShot(benchmark::State& state, int row, const char* text, bool afresh) {
  const auto& shots = sessionShots();
  const std::size_t index = shotWith(row, text);
  qb::Renderer before;
  if (!afresh) {
    for (std::size_t i = 0; i < index; ++i) {
      before.render(shots[i].screen, shots[i].scrolls, shots[i].cleared);
    }
  }
  const Shot& shot = shots[index];
  std::size_t bytes = 0;
  for (auto _ : state) {
    qb::Renderer renderer = before;
    const std::string out = renderer.render(shot.screen, shot.scrolls, shot.cleared);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Every cell filled, drawn on an erased terminal.
void renderSyntheticScreen(benchmark::State& state) {
  qb::Screen screen;
  for (int r = 1; r <= qb::ScreenRows; ++r) {
    for (int c = 1; c <= qb::ScreenColumns; ++c) {
      screen.putCell(r, c, static_cast<unsigned char>('A' + r % 26));
    }
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    qb::Renderer renderer;
    const std::string out = renderer.render(screen, 0, false);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// ----- a whole run in process -----

// The worst-case session with its plain transcript sent to /dev/null: the
// program's own work in a whole scripted run (the screen writes, the
// listing's layout, the transcript rows, the sort, the record read and
// encoded), without the process start and the disk of a real run.
void transcriptSession(benchmark::State& state) {
  const std::string record = qb::bench::worstCaseRecord();
  const std::vector<qb::Key> keys = qb::bench::typedReplies(qb::bench::worstCaseReplies());
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) std::abort();
  for (auto _ : state) {
    qb::TranscriptDisplay display(null);
    benchmark::DoNotOptimize(qb::bench::runSession(display, record, keys));
  }
  ::close(null);
}

}  // namespace

BENCHMARK(transcriptSession)->Unit(benchmark::kMicrosecond);
BENCHMARK(renderSyntheticScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderShot, welcomeAfresh, 3, "You have recorded", true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderShot, welcome, 3, "You have recorded", false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderShot, reviewAfresh, 1, "The filenames you just entered", true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderShot, review, 1, "The filenames you just entered", false)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderShot, listingPageAfresh, 3, "81 ", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderShot, listingPage, 3, "81 ", false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderShot, closingAfresh, 1, "", true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(renderShot, closing, 1, "", false)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(fastPath, worstCase, worstCase)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(literal, worstCase, worstCase)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(fastPath, reversed, reversed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(literal, reversed, reversed)->Unit(benchmark::kMillisecond);
BENCHMARK(loadFullRecordInMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(saveFullRecordInMemory)->Unit(benchmark::kMicrosecond);
BENCHMARK(loadFullRecord)->Unit(benchmark::kMicrosecond);
BENCHMARK(saveFullRecord)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
