#include "record/recordfile.h"

#include <cstring>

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
    if (ended_ || (pos_ == size_ && !fill())) return End;
    const auto byte = static_cast<unsigned char>(buffer_[pos_++]);
    if (byte == 0x1A) {
      ended_ = true;
      return End;
    }
    return byte;
  }

  // The byte just read is still in the buffer: next() read it from there.
  void takeBack() override { --pos_; }

  // The common line of the file, a quoted value ending in CR LF, taken
  // straight from the buffer when the whole line lies in it and holds no
  // 0x1A: the value and the bytes consumed are those readStringItem gives
  // for the same line.  Returns false, having consumed nothing, for
  // anything else, which the general reader then reads.
  bool readQuotedLine(Text& value) {
    if (ended_ || (pos_ == size_ && !fill()) || buffer_[pos_] != '"') return false;
    const char* const first = buffer_ + pos_ + 1;
    const char* const end = buffer_ + size_;
    const auto* close = static_cast<const char*>(std::memchr(first, '"', end - first));
    if (close == nullptr || end - close < 3 || close[1] != '\r' || close[2] != '\n') return false;
    const auto length = static_cast<std::size_t>(close - first);
    if (length > MaxTextLength || std::memchr(first, 0x1A, length) != nullptr) return false;
    value.assign(first, length);
    pos_ = static_cast<std::size_t>(close + 3 - buffer_);
    return true;
  }

 private:
  // Refills the empty buffer; false at the end of the file.
  bool fill() {
    std::size_t got = 0;
    const IoStatus status = file_.read(buffer_, sizeof buffer_, got);
    if (!status.ok()) raiseFailure(failureFor(status));
    if (got == 0) {
      ended_ = true;
      return false;
    }
    size_ = got;
    pos_ = 0;
    return true;
  }

  ReadableFile& file_;
  char buffer_[4096]{};
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
  bool ended_ = false;
};

// One value: the header or a name.
Text readValue(FileItemSource& source) {
  Text value;
  if (source.readQuotedLine(value)) return value;
  return readStringItem(source);
}

// Bytes on their way to the file.  The whole content is gathered first;
// the save then passes it on (passOn in recordsave.h) to whichever file it
// writes, a failure at the step in which the 512-byte pass of this buffer
// that met it would have been passed on.
class WriteBuffer {
 public:
  void put(std::string_view bytes) { content_.bytes.append(bytes); }
  // The header and count lines are written: the names begin here.
  void startNames() { content_.namesStart = content_.bytes.size(); }
  EncodedRecord take() { return std::move(content_); }

 private:
  EncodedRecord content_;
};

// One value as one line.  A value holds a double quote only if it was read
// from a line without quotes, which ends at its CR, keeps no comma, CR, LF
// or NUL, and does not begin with a blank or a tab nor end with a blank; so
// written bare it reads back the same.  A tab in front, which the reading
// skips, keeps such a value that begins with a quote from reading as a
// quoted one.  Every other value is written between quotes.
void putQuoted(WriteBuffer& out, std::string_view text) {
  if (text.find('"') == std::string_view::npos) {
    out.put("\"");
    out.put(text);
    out.put("\"\r\n");
    return;
  }
  if (text.front() == '"') out.put("\t");
  out.put(text);
  out.put("\r\n");
}

}  // namespace

// The general item reader would take "1,000" as 1 and "20 files" as 20,
// and read the rest of the line as names; the count line has a reader of
// its own.  Every byte counts towards the item bound, so a line of endless
// blanks or zeros ends too.
int readCountLine(ItemSource& source) {
  std::size_t taken = 0;
  auto next = [&] {
    if (++taken > MaxItemBytes) raiseFailure(FailureCode::IllegalFunctionCall);
    return source.next();
  };
  int c = next();
  while (c == ' ') c = next();
  if (c == ItemSource::End) raiseFailure(FailureCode::InputPastEndOfFile);
  int count = 0;
  bool digits = false;
  for (; c >= '0' && c <= '9'; c = next()) {
    count = count * 10 + (c - '0');
    if (count > MaxRecords) raiseFailure(FailureCode::IllegalFunctionCall);
    digits = true;
  }
  while (c == ' ') c = next();
  bool lineEnds = c == ItemSource::End;
  if (c == '\r') {
    c = next();
    lineEnds = c == '\n' || c == ItemSource::End;
  }
  if (!digits || !lineEnds) raiseFailure(FailureCode::IllegalFunctionCall);
  return count;
}

void readRecord(FileSystem& fs, const std::string& path, Record& record) {
  std::unique_ptr<ReadableFile> file;
  const IoStatus opened = fs.openForReading(path, file);
  if (!opened.ok()) raiseFailure(failureFor(opened));
  FileItemSource source(*file);
  record.headerLine = readValue(source);
  const int count = readCountLine(source);
  record.recordCount = static_cast<float>(count);
  for (int position = 1; position <= count; ++position) record.list[position] = readValue(source);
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
