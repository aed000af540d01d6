#include "record/recordfile.h"

#include <cerrno>
#include <cmath>

#include "console/failure.h"
#include "console/items.h"
#include "console/signals.h"
#include "console/textform.h"

namespace qb {

namespace {

// The open file as an item source: bytes in order, one byte of take-back,
// the end at the physical end or the first 0x1A.
class FileItemSource : public ItemSource {
 public:
  FileItemSource(ReadableFile& file, int step) : file_(file), step_(step) {}

  int next() override {
    if (ended_) return End;
    if (pos_ == size_) {
      int error = 0;
      const long got = file_.read(buffer_, sizeof buffer_, error);
      if (got < 0) raiseFailure(failureFromErrno(error), step_);
      if (got == 0) {
        ended_ = true;
        return End;
      }
      size_ = static_cast<std::size_t>(got);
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
  int step_;
  char buffer_[4096]{};
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
  bool ended_ = false;
};

FailureCode openFailure(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EMFILE:
    case ENFILE: return FailureCode::FileNotFound;
    case EACCES:
    case EPERM: return FailureCode::PermissionDenied;
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG: return FailureCode::PathFileAccessError;
    default: return failureFromErrno(error);
  }
}

// Bytes on their way to the file, passed on 512 at a time.
class WriteBuffer {
 public:
  explicit WriteBuffer(ReplacementFile& file) : file_(file) {}

  void put(std::string_view bytes) {
    for (char c : bytes) {
      buffer_[used_++] = c;
      if (used_ == WriteBufferSize) passOn();
    }
  }

  void passOn() {
    if (used_ == 0) return;
    const int error = file_.write(buffer_, used_);
    if (error != 0) raiseFailure(failureFromErrno(error), currentStep());
    used_ = 0;
  }

 private:
  ReplacementFile& file_;
  char buffer_[WriteBufferSize]{};
  std::size_t used_ = 0;
};

void putQuoted(WriteBuffer& out, std::string_view text) {
  out.put("\"");
  out.put(text);
  out.put("\"\r\n");
}

}  // namespace

void readRecord(FileSystem& fs, const std::string& path, Record& record, int step) {
  enterStep(step);
  std::unique_ptr<ReadableFile> file;
  const int error = fs.openForReading(path, file);
  if (error != 0) raiseFailure(openFailure(error), step);
  FileItemSource source(*file, step);
  record.headerLine = readStringItem(source);
  bool hadDigits = false;
  const float count = readNumberItem(source, hadDigits);
  // A count that is not a whole number from 0 to 3000 cannot describe a
  // record: reading on would skip names or run past the list.
  if (!hadDigits || !(count >= 0 && count <= MaxRecords) || std::floor(count) != count) {
    raiseFailure(FailureCode::IllegalFunctionCall, step);
  }
  record.recordCount = count;
  const int limit = static_cast<int>(count);
  for (int position = 1; position <= limit; ++position) {
    record.list[position] = readStringItem(source);
  }
  const int closeError = file->close();
  if (closeError != 0) raiseFailure(failureFromErrno(closeError), step);
}

void loadRecord(Console& console, FileSystem& fs, Record& record) {
  fs.removeLeftovers(RecordFileName);
  try {
    readRecord(fs, RecordFileName, record, LoadStep);
    return;
  } catch (const Failure&) {
    // The guard: whatever went wrong, the notice, a reply, and a new start.
  }
  console.newLine();
  record.answer = console.inputString("Fatal error in data entry.  Hit <Enter> ");
  throw RestartRun{};
}

void saveRecord(FileSystem& fs, const Record& record) {
  // A termination signal waits until the save has finished or failed.
  DeferTermination defer;
  enterStep(SaveOpenStep);
  std::unique_ptr<ReplacementFile> file;
  const ReplaceError opened = fs.beginReplace(RecordFileName, file);
  if (opened.error != 0) {
    FailureCode code = failureFromErrno(opened.error, FailureCode::PathFileAccessError);
    if (opened.fileReadOnly) code = FailureCode::PathFileAccessError;
    if (opened.error == ENOENT || opened.error == ENOTDIR) code = FailureCode::PathFileAccessError;
    raiseFailure(code, SaveOpenStep);
  }
  WriteBuffer out(*file);
  putQuoted(out, record.headerLine);
  out.put(bareNumber(record.recordCount));
  out.put("\r\n");
  enterStep(SaveNamesStep);
  const int count = slotOf(record.recordCount);
  for (int position = 1; position <= count; ++position) putQuoted(out, record.list[position]);
  enterStep(SaveCloseStep);
  out.passOn();
  const int error = file->commit();
  if (error != 0) raiseFailure(failureFromErrno(error), SaveCloseStep);
}

}  // namespace qb
