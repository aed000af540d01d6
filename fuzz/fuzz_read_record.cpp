// Fuzzes the record file reader: an arbitrary file is loaded; a file that
// loads is saved and must come out in the record format, and read back as
// the same record.
//
// The input is the whole record file.  The load is also repeated item by
// item over the bytes in memory with the general item reader, which must
// agree with the buffered read from the file (which takes the common
// quoted line straight from its buffer).  The file is read 4096 bytes at a time; so that short
// inputs cross that boundary too, an input of odd length is also loaded
// with blanks in front, which the load skips: the middle of the input then
// stands at the boundary, and the result must be the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/failure.h"
#include "console/items.h"
#include "console/steps.h"
#include "fakes/memory_fs.h"
#include "record/record.h"
#include "record/recordfile.h"

namespace {

using qb::Failure;
using qb::FailureCode;

const char* const Sentinel = "\x01untouched";

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

bool loadFailure(FailureCode code) {
  return code == FailureCode::InputPastEndOfFile || code == FailureCode::Overflow ||
         code == FailureCode::TypeMismatch || code == FailureCode::OutOfStringSpace ||
         code == FailureCode::IllegalFunctionCall;
}

struct Loaded {
  std::optional<FailureCode> failure;
  std::string header;
  float count = 0;
  std::vector<std::string> names;
};

// The load done item by item on the bytes in memory, with the general
// item reader for every value: the header, the count line and that many
// names.
Loaded loadFromMemory(std::string_view bytes) {
  Loaded loaded;
  qb::MemoryItemSource source(bytes);
  try {
    loaded.header = qb::readStringItem(source);
    loaded.count = static_cast<float>(qb::readCountLine(source));
    for (int i = 0; i < static_cast<int>(loaded.count); ++i) {
      loaded.names.push_back(qb::readStringItem(source));
    }
  } catch (const Failure& f) {
    loaded.failure = f.code;
  }
  return loaded;
}

// Loads the record file of `fs` into a record whose every position holds
// the sentinel.
Loaded loadFromFile(qb::test::MemoryFileSystem& fs, qb::Record& record) {
  for (int p = 1; p <= qb::MaxRecords; ++p) record.list[p] = Sentinel;
  Loaded loaded;
  qb::enterStep(qb::steps::Load);
  try {
    qb::readRecord(fs, qb::RecordFileName, record);
  } catch (const Failure& f) {
    require(loadFailure(f.code), "the load failed with an unexpected code");
    require(f.step == qb::steps::Load, "a load failure carries another step");
    loaded.failure = f.code;
    return loaded;
  }
  const float count = record.recordCount;
  require(count >= 0 && count <= qb::MaxRecords && std::floor(count) == count,
          "a loaded count is not a whole number from 0 to 3000");
  loaded.header = record.headerLine;
  loaded.count = count;
  const int n = static_cast<int>(count);
  for (int p = 1; p <= n; ++p) loaded.names.push_back(record.list[p]);
  for (int p = n + 1; p <= qb::MaxRecords; ++p) {
    require(record.list[p] == Sentinel, "the load touched a position above the count");
  }
  return loaded;
}

void requireSame(const Loaded& a, const Loaded& b, const char* what) {
  require(a.failure == b.failure, what);
  if (a.failure) return;
  require(a.header == b.header && a.count == b.count && a.names == b.names, what);
}

// A value with a quote in it is written bare, behind a tab when it begins
// with the quote; any other between quotes.
std::string line(const std::string& value) {
  if (value.find('"') == std::string::npos) return "\"" + value + "\"\r\n";
  return (value.front() == '"' ? "\t" : "") + value + "\r\n";
}

std::string recordFormat(const Loaded& loaded) {
  std::string bytes = line(loaded.header);
  bytes += std::to_string(static_cast<int>(loaded.count)) + "\r\n";
  for (const std::string& name : loaded.names) bytes += line(name);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  qb::test::MemoryFileSystem fs;
  fs.files[qb::RecordFileName] = input;
  qb::Record record;
  const Loaded loaded = loadFromFile(fs, record);
  requireSame(loaded, loadFromMemory(input), "the file load and the item reads disagree");
  if (size % 2 == 1) {
    const std::size_t pad = 4095 - size / 2 % 4096;
    qb::test::MemoryFileSystem paddedFs;
    paddedFs.files[qb::RecordFileName] = std::string(pad, ' ') + input;
    qb::Record padded;
    requireSame(loaded, loadFromFile(paddedFs, padded), "leading blanks change the load");
  }
  if (loaded.failure) return 0;

  try {
    qb::saveRecord(fs, record);
  } catch (const Failure&) {
    require(false, "saving a loaded record failed");
  }
  const std::string& saved = fs.files[qb::RecordFileName];
  require(saved == recordFormat(loaded), "the saved file is not in the record format");
  require(fs.commits == 1 && fs.pendingReplacements == 0, "the save did not commit once");
  require(fs.writes == (saved.size() + qb::WriteBufferSize - 1) / qb::WriteBufferSize,
          "the save did not pass the bytes on in full buffers");

  qb::Record reloaded;
  requireSame(loaded, loadFromFile(fs, reloaded), "the saved record does not read back");
  return 0;
}
