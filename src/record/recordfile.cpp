#include "record/recordfile.h"

#include <cmath>

#include "console/failure.h"
#include "console/items.h"
#include "console/steps.h"
#include "console/textform.h"
#include "record/currentread.h"
#include "record/recordsave.h"
#include "record/signaldeferral.h"

namespace qb {

namespace {

// The open file as an item source: bytes in order, one byte of take-back,
// the end at the physical end or the first 0x1A.
class FileItemSource : public ItemSource {
 public:
  explicit FileItemSource(ReadableFile& file) : file_(file) {}

  int next() override {
    if (ended_) return End;
    if (pos_ == size_) {
      std::size_t got = 0;
      const IoStatus status = file_.read(buffer_, sizeof buffer_, got);
      if (!status.ok()) raiseFailure(failureFor(status));
      if (got == 0) {
        ended_ = true;
        return End;
      }
      size_ = got;
      pos_ = 0;
    }
    const auto byte = static_cast<unsigned char>(buffer_[pos_++]);
    if (byte == 0x1A) {
      ended_ = true;
      return End;
    }
    return byte;
  }

  // The byte just read is still in the buffer: next() read it from there.
  void takeBack() override { --pos_; }

 private:
  ReadableFile& file_;
  char buffer_[4096]{};
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
  bool ended_ = false;
};

// Bytes on their way to the file.  The whole content is gathered first;
// the save then passes it on 512 bytes at a time (passOn in recordsave.h)
// to whichever file it writes, each pass at the step in which this buffer
// would have been passed on.
class WriteBuffer {
 public:
  void put(std::string_view bytes) { content_.bytes.append(bytes); }
  // The header and count lines are written: the names begin here.
  void startNames() { content_.namesStart = content_.bytes.size(); }
  EncodedRecord take() { return std::move(content_); }

 private:
  EncodedRecord content_;
};

void putQuoted(WriteBuffer& out, std::string_view text) {
  out.put("\"");
  out.put(text);
  out.put("\"\r\n");
}

}  // namespace

void readRecord(FileSystem& fs, const std::string& path, Record& record) {
  std::unique_ptr<ReadableFile> file;
  const IoStatus opened = fs.openForReading(path, file);
  if (!opened.ok()) raiseFailure(failureFor(opened));
  FileItemSource source(*file);
  record.headerLine = readStringItem(source);
  bool hadDigits = false;
  const float count = readNumberItem(source, hadDigits);
  // A count that is not a whole number from 0 to 3000 cannot describe a
  // record: reading on would skip names or run past the list.
  if (!hadDigits || !(count >= 0 && count <= MaxRecords) || std::floor(count) != count) {
    raiseFailure(FailureCode::IllegalFunctionCall);
  }
  record.recordCount = count;
  const int limit = static_cast<int>(count);
  for (int position = 1; position <= limit; ++position) {
    record.list[position] = readStringItem(source);
  }
  const IoStatus closed = file->close();
  if (!closed.ok()) raiseFailure(failureFor(closed));
}

void loadRecord(Console& console, FileSystem& fs, Record& record) {
  enterStep(steps::Load);
  try {
    readCurrentRecord(fs, RecordFileName, record, &record.loaded);
    return;
  } catch (const Failure&) {
    // The guard: whatever went wrong, the notice, a reply, and a new start.
  }
  console.newLine();
  record.answer = console.inputString("Fatal error in data entry.  Hit <Enter> ");
  throw RestartRun{};
}

namespace {

EncodedRecord encodeRecord(const Record& record) {
  WriteBuffer out;
  putQuoted(out, record.headerLine);
  out.put(bareNumber(record.recordCount));
  out.put("\r\n");
  out.startNames();
  const int count = slotOf(record.recordCount);
  for (int position = 1; position <= count; ++position) putQuoted(out, record.list[position]);
  return out.take();
}

}  // namespace

SaveOutcome saveRecord(FileSystem& fs, const Record& record, const std::vector<Text>& typed) {
  // A termination signal waits until the save has finished or failed.
  DeferTermination defer;
  enterStep(steps::SaveOpen);
  RecordSave save(fs, RecordFileName, record.loaded);
  if (!save.changed()) {
    save.write(encodeRecord(record));
    return {};
  }
  // Changed since the load: its names, read by the same reader as the
  // load, and this run's.  A file that does not read fails here, at 370,
  // with nothing written.
  Record onDisk;
  readRecord(save.current(), RecordFileName, onDisk);
  const std::vector<Text> names = mergeNames(onDisk, typed);
  const int count = static_cast<int>(names.size());
  if (count > MaxRecords) {
    return {SaveOutcome::Kind::NamesDoNotFit, count - MaxRecords};
  }
  Record merged;
  merged.headerLine = onDisk.headerLine;
  merged.recordCount = static_cast<float>(count);
  for (int position = 1; position <= count; ++position) {
    merged.list[position] = names[static_cast<std::size_t>(position - 1)];
  }
  save.write(encodeRecord(merged));
  return {SaveOutcome::Kind::Merged, 0};
}

}  // namespace qb
