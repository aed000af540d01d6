#include "record/recordcodec.h"

#include <cstring>
#include <memory>

#include "console/failure.h"
#include "console/textform.h"
#include "record/contenthash.h"

namespace qb {

namespace {

// The open file as an item source: bytes in order from its start, one
// byte of take-back, the end at the physical end or the first 0x1A.  With
// `hashing`, every byte taken from the file goes into the hash.
class FileItemSource : public ItemSource {
 public:
  FileItemSource(OpenFile& file, bool hashing) : file_(file), hashing_(hashing) {}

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
  // anything else, which the general reader then reads.  Measured: the
  // general reader alone made loadFullRecordInMemory 3.7x slower (35 to
  // 129 us) and the whole scripted worst-case run 10% slower (median of
  // per-round ratios, 2001 paired rounds).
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

  // Reads what is left of the file, past any 0x1A, into the hash.
  void drain() {
    if (!atPhysicalEnd_) {
      const IoStatus status = readPieces(
          file_, offset_, UINT64_MAX,
          [this](std::uint64_t, std::string_view piece) {
            if (hashing_) hash_.add(piece);
          },
          offset_);
      if (!status.ok()) raiseFailureFor(status);
      atPhysicalEnd_ = true;
    }
    ended_ = true;
  }

  ReadBytes taken() const { return {offset_, hash_.value(), atPhysicalEnd_}; }

 private:
  // Refills the empty buffer; false at the end of the file.
  bool fill() {
    if (!fillFromFile()) {
      ended_ = true;
      return false;
    }
    return true;
  }

  bool fillFromFile() {
    std::size_t got = 0;
    const IoStatus status = file_.readAt(offset_, buffer_, sizeof buffer_, got);
    if (!status.ok()) raiseFailureFor(status);
    if (got == 0) {
      atPhysicalEnd_ = true;
      return false;
    }
    if (hashing_) hash_.add(std::string_view(buffer_, got));
    offset_ += got;
    size_ = got;
    pos_ = 0;
    return true;
  }

  OpenFile& file_;
  bool hashing_;
  char buffer_[4096]{};
  std::size_t pos_ = 0;
  std::size_t size_ = 0;
  bool ended_ = false;          // the reading saw the end (physical or 0x1A)
  bool atPhysicalEnd_ = false;  // the file has no more bytes
  std::uint64_t offset_ = 0;    // of the byte after the buffer
  ContentHash hash_;
};

// One value: the header or a name.
Text readValue(FileItemSource& source) {
  Text value;
  if (source.readQuotedLine(value)) return value;
  return readStringItem(source);
}

// One value as one line.  A value holds a double quote only if it was read
// from a line without quotes, which ends at its CR, keeps no comma, CR, LF
// or NUL, and does not begin with a blank or a tab nor end with a blank; so
// written bare it reads back the same.  A tab in front, which the reading
// skips, keeps such a value that begins with a quote from reading as a
// quoted one.  Every other value is written between quotes.
void putQuoted(std::string& out, std::string_view text) {
  if (text.find('"') == std::string_view::npos) {
    out += '"';
    out += text;
    out += "\"\r\n";
    return;
  }
  if (text.front() == '"') out += '\t';
  out += text;
  out += "\r\n";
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

ReadBytes readRecordFrom(OpenFile& file, Record& record, bool wholeFile) {
  FileItemSource source(file, wholeFile);
  record.headerLine = readValue(source);
  const int count = readCountLine(source);
  record.recordCount = static_cast<float>(count);
  for (int position = 1; position <= count; ++position) record.list[position] = readValue(source);
  if (wholeFile) source.drain();
  return source.taken();
}

EncodedRecord encodeRecord(const Record& record) {
  EncodedRecord out;
  putQuoted(out.bytes, record.headerLine);
  out.bytes += bareNumber(record.recordCount);
  out.bytes += "\r\n";
  out.namesStart = out.bytes.size();
  const int count = slotOf(record.recordCount);
  for (int position = 1; position <= count; ++position) putQuoted(out.bytes, record.list[position]);
  return out;
}

}  // namespace qb
