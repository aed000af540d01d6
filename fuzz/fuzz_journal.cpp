// Fuzzes the save journal's reader.  Anyone who may write the record's
// folder can leave a file under a journal's name, so the reader must take
// any bytes, tell a whole journal exactly, compare the record with it
// exactly, and trust a journal only where every one of its possible writers
// could have written the record directly.  Each result is checked against
// a plain reference written here, over whole strings rather than pieces.
//
// Byte 0 chooses what is fuzzed (bits 0 and 1) and holds its flags:
//
//   0  bytes as they come.  Byte 1: the most bytes a read returns (0: no
//      limit); bytes 2 and 3: the journal's length (little-endian); the
//      rest: the journal, then the record.
//   1  a journal as a save writes it, then changed.  Bit 2: format 1; bit
//      3: contents near 64 KiB, so that they cross the reader's pieces;
//      bits 4 and 5: the new content independent of the old one (0, 3),
//      the old one's beginning (1) or equal to it (2); bits 6 and 7: the
//      record the new content (0), the old one (1), runs of new, old and
//      zero bytes (2) or of those and other bytes (3).  Byte 1: as above;
//      bytes 2 to 5: the old and the new length; byte 6: the record's
//      length (bits 0 to 2: the new, old, longer or shorter length, or
//      bits 3 to 7 choose one up to one past the longer); byte 7: how many
//      changes are made to the journal (bits 0 and 1), each 4 bytes: where
//      (2 bytes, scaled to its length), what (set, cut, insert or erase a
//      byte) and the byte.  The rest gives the contents' bytes and the mix.
//   2  a header from its fields.  Bit 2: format 1; bit 3: lengths of any
//      size.  Then device, inode, old length, old or tail hash, new length
//      and new hash, 8 bytes each; a byte saying where the line is cut
//      short; the rest follows the line.
//   3  the trust rule.  Bit 2: the record has an access control list.
//      Byte 1: the saver (users 0 to 4, 0 root); byte 2: which users the
//      user database knows (bit per user); bytes 3 and 4: each of users 1
//      to 4's groups (4 bits each, groups 1 to 4); then the journal's and
//      the record's owner, group and mode (a byte, a byte, 2 bytes).
//
// The reader never writes, syncs or locks the files it is given.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <string_view>

#include "fakes/journals.h"
#include "fakes/memory_fs.h"
#include "record/contenthash.h"
#include "record/filesystem.h"
#include "record/journalformat.h"
#include "record/trust.h"

namespace {

using qb::FileInfo;
using qb::HeaderRead;
using qb::IoStatus;
using qb::JournalHeader;
using qb::JournalState;
using qb::RecordHolds;

constexpr std::uint64_t LongestLength = (std::uint64_t{1} << 48) - 1;
constexpr std::size_t Chunk = 64 * 1024;  // the reader's pieces

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

// The input read a field at a time; past its end every byte is 0.
class Fields {
 public:
  Fields(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned byte() { return at_ < size_ ? data_[at_++] : 0; }
  unsigned word() {
    const unsigned low = byte();
    return low | byte() << 8;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{byte()} << (8 * i);
    return v;
  }
  std::string rest() {
    const std::size_t from = std::min(at_, size_);
    at_ = size_;
    return std::string(reinterpret_cast<const char*>(data_) + from, size_ - from);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// A file over a string whose reads return at most `most` bytes each, as a
// read may.  Anything but reading it is a violation.
class StringFile : public qb::OpenFile {
 public:
  StringFile(const std::string& bytes, std::size_t most) : bytes_(bytes), most_(most) {}

  IoStatus info(FileInfo& info) override {
    info = FileInfo{};
    info.size = bytes_.size();
    info.links = 1;
    return IoStatus::success();
  }
  IoStatus readAt(std::uint64_t offset, char* buffer, std::size_t n, std::size_t& got) override {
    got = 0;
    if (offset < bytes_.size()) {
      got = std::min({n, most_, static_cast<std::size_t>(bytes_.size() - offset)});
      std::memcpy(buffer, bytes_.data() + offset, got);
    }
    return IoStatus::success();
  }
  using OpenFile::writeAt;
  IoStatus writeAt(std::uint64_t, std::string_view, std::size_t& written) override {
    written = 0;
    return refuse();
  }
  IoStatus truncate(std::uint64_t) override { return refuse(); }
  IoStatus reserve(std::uint64_t) override { return refuse(); }
  IoStatus sync() override { return refuse(); }
  IoStatus tryLock(qb::LockKind) override { return refuse(); }
  IoStatus changeOwner(unsigned, unsigned) override { return refuse(); }
  IoStatus changeMode(unsigned) override { return refuse(); }
  bool hasExtendedAttributes() override { return false; }
  bool hasAccessControlList() override { return false; }
  IoStatus close() override { return IoStatus::success(); }

 private:
  static IoStatus refuse() {
    require(false, "the journal reader did more than read a file");
    return IoStatus::failed(qb::FileOp::Write, 9);
  }

  const std::string& bytes_;
  std::size_t most_;
};

std::size_t readLimit(unsigned b, bool longContents) {
  if (b == 0) return std::numeric_limits<std::size_t>::max();
  return longContents ? std::size_t{b} * 512 : b;
}

// ---- The header -----------------------------------------------------------

// Where the old bytes a journal holds end and its new bytes begin: all the
// old content in format 1, up to the new content's length in format 2.
std::uint64_t keptOf(const JournalHeader& h) {
  return h.format == 1 ? h.oldLength : std::min(h.oldLength, h.newLength);
}

// Reads the header, and checks what a header that reads as valid must be:
// exactly the first line, the one its fields give, its lengths ones whose
// sums do not wrap around.
HeaderRead readHeader(std::string_view bytes, JournalHeader& header) {
  const HeaderRead read = qb::parseJournalHeader(bytes, header);
  if (read != HeaderRead::Valid) return read;
  const std::size_t lf = bytes.find('\n');
  require(lf != std::string_view::npos && lf < qb::JournalHeaderMax,
          "a valid header does not end within its first 256 bytes");
  const std::string_view line = bytes.substr(0, lf + 1);
  require(header.format == 1 || header.format == 2, "a valid header of neither format");
  require(qb::journalHeaderLine(header) == line, "a valid header is not the line its fields give");
  require(header.length == line.size(), "a valid header's length is not its line's");
  require(header.oldLength <= LongestLength && header.newLength <= LongestLength,
          "a valid header has a length no save writes");
  const std::uint64_t kept = keptOf(header);
  require(header.keptOld() == kept, "a journal holds other old bytes than its format gives");
  std::uint64_t total = 0;
  const bool wraps = __builtin_add_overflow(std::uint64_t{header.length}, kept, &total) ||
                     __builtin_add_overflow(total, header.newLength, &total) ||
                     __builtin_add_overflow(total, qb::JournalTrailerLength, &total);
  require(!wraps, "a valid header's total length wraps around");
  require(header.newStart() == header.length + kept &&
              header.trailerStart() == header.length + kept + header.newLength &&
              header.total() == total,
          "a valid header's offsets are not the sums of its lengths");
  return read;
}

// The trailer of a journal whose bytes before it are `before`.
std::string trailerFor(std::string_view before) {
  static constexpr char Digits[] = "0123456789abcdef";
  const std::uint64_t hash = qb::ContentHash::of(before);
  std::string trailer = "end=";
  for (int shift = 60; shift >= 0; shift -= 4) trailer.push_back(Digits[(hash >> shift) & 15]);
  return trailer + "\n";
}

// ---- Wholeness and what the record holds ----------------------------------

// A journal's parts by its header; only for one as long as it announces.
struct Parts {
  std::string_view oldHeld;
  std::string_view newBytes;
  std::string_view before;  // everything before the trailer
  std::string_view trailer;
};

Parts partsOf(std::string_view journal, const JournalHeader& h) {
  const auto kept = static_cast<std::size_t>(keptOf(h));
  const auto newLength = static_cast<std::size_t>(h.newLength);
  Parts p;
  p.oldHeld = journal.substr(h.length, kept);
  p.newBytes = journal.substr(h.length + kept, newLength);
  p.before = journal.substr(0, h.length + kept + newLength);
  p.trailer = journal.substr(p.before.size());
  return p;
}

// What the journal holds, from its bytes.
JournalState expectedState(std::string_view journal, HeaderRead read, const JournalHeader& h) {
  if (read == HeaderRead::Partial) return JournalState::Partial;
  if (read == HeaderRead::Foreign) return JournalState::Foreign;
  if (journal.size() > h.total()) return JournalState::Foreign;
  if (journal.size() < h.total()) return JournalState::Partial;
  const Parts p = partsOf(journal, h);
  const bool whole = p.trailer == trailerFor(p.before) &&
                     qb::ContentHash::of(p.newBytes) == h.newHash &&
                     (h.format != 1 || qb::ContentHash::of(p.oldHeld) == h.oldHash);
  return whole ? JournalState::Whole : JournalState::Partial;
}

// What the record holds compared with a whole journal: the new content;
// or, up to the new length, each byte the new content's, the old
// content's or a zero past the old length, and past the new length (the
// record not cut yet) the old content's bytes, all of them up to the old
// length; or anything else.
RecordHolds expectedHolds(std::string_view record, std::string_view journal,
                          const JournalHeader& h) {
  const Parts p = partsOf(journal, h);
  if (record == p.newBytes) return RecordHolds::New;
  const std::uint64_t size = record.size();
  if (size > std::max(h.oldLength, h.newLength)) return RecordHolds::Other;
  for (std::size_t i = 0; i < std::min(size, h.newLength); ++i) {
    const char c = record[i];
    // Below both lengths the journal of either format holds the old byte.
    const bool isOld = i < h.oldLength && c == p.oldHeld[i];
    const bool isZero = i >= h.oldLength && c == '\0';
    if (c != p.newBytes[i] && !isOld && !isZero) return RecordHolds::Other;
  }
  if (size > h.newLength) {
    if (size != h.oldLength) return RecordHolds::Other;
    const std::string_view past = record.substr(static_cast<std::size_t>(h.newLength));
    const bool oldPast = h.format == 1
                             ? past == p.oldHeld.substr(static_cast<std::size_t>(h.newLength))
                             : qb::ContentHash::of(past) == h.tailHash;
    if (!oldPast) return RecordHolds::Other;
  }
  return RecordHolds::OldOrMix;
}

struct Verdict {
  JournalState state = JournalState::Unreadable;
  RecordHolds holds = RecordHolds::Unreadable;  // for a whole journal only
};

// Runs the reader on the journal and, when it is whole, the record, and
// checks both against the reference.
Verdict checkReader(const std::string& journal, const std::string& record, std::size_t most) {
  JournalHeader header;
  const HeaderRead read = readHeader(journal, header);
  StringFile journalFile(journal, most);
  Verdict v;
  JournalHeader parsed;
  v.state = qb::checkJournal(journalFile, journal.size(), parsed);
  if (v.state == JournalState::Whole) {
    require(read == HeaderRead::Valid, "a whole journal has no valid header");
    require(journal.size() == header.total(), "a whole journal is not as long as it announces");
    const Parts p = partsOf(journal, header);
    require(p.trailer == trailerFor(p.before),
            "a whole journal's trailer is not the hash of what comes before it");
    require(qb::ContentHash::of(p.newBytes) == header.newHash,
            "a whole journal's new bytes do not have the new hash");
  }
  require(v.state == expectedState(journal, read, header),
          "checkJournal's state is not the one the journal's bytes give");
  if (v.state != JournalState::Whole) return v;

  StringFile recordFile(record, most);
  v.holds = qb::compareWithJournal(recordFile, record.size(), journalFile, header);
  const RecordHolds expected = expectedHolds(record, journal, header);
  require(v.holds != RecordHolds::New || expected == RecordHolds::New,
          "a record said to hold the new content holds other bytes");
  require(v.holds != RecordHolds::OldOrMix || expected == RecordHolds::OldOrMix,
          "a record said to hold the old content or a mix holds other bytes");
  require(v.holds == expected, "a record's content is not found as the reference finds it");
  return v;
}

// ---- Mode 0: bytes as they come ---------------------------------------------

void fuzzBytes(Fields& in) {
  const std::size_t most = readLimit(in.byte(), false);
  const unsigned journalLength = in.word();
  const std::string rest = in.rest();
  const std::size_t split = std::min<std::size_t>(journalLength, rest.size());
  checkReader(rest.substr(0, split), rest.substr(split), most);
}

// ---- Mode 1: a journal as a save writes it ------------------------------------

// Mostly bytes from a small alphabet, so that old, new and record bytes
// often agree and zeros are common; bytes with bits 3 to 5 set stand for
// themselves.
char symbol(unsigned c) {
  static constexpr char Alphabet[8] = {'\0', 'a', 'b', '"', '\n', '=', '\xff', '\r'};
  return (c & 0x38u) == 0x38u ? static_cast<char>(c) : Alphabet[c & 7u];
}

// `length` bytes: the source's symbols from `from` on, repeated.
std::string contentFrom(const std::string& source, std::size_t from, std::size_t length) {
  std::string period(source.size(), '\0');
  for (std::size_t i = 0; i < source.size(); ++i) {
    period[i] = symbol(static_cast<unsigned char>(source[(from + i) % source.size()]));
  }
  std::string content;
  while (content.size() < length) content += period;
  content.resize(length);
  return content;
}

// Appends the bytes at [at, at + n) of the content, as far as it reaches;
// returns how many.
std::size_t appendFrom(std::string& out, const std::string& content, std::size_t at,
                       std::size_t n) {
  if (at >= content.size()) return 0;
  const std::size_t taken = std::min(n, content.size() - at);
  out.append(content, at, taken);
  return taken;
}

std::size_t lengthFrom(unsigned word, bool longContents) {
  // Near 64 KiB the contents straddle the reader's pieces.
  return longContents ? Chunk - 150 + word % 300 : word % 300;
}

// Changes the journal: sets, cuts, inserts or erases a byte.
void change(std::string& journal, unsigned where, unsigned what, unsigned value) {
  const std::size_t at =
      static_cast<std::size_t>((std::uint64_t{where} * (journal.size() + 1)) >> 16);
  const char c = static_cast<char>(value);
  switch (what & 3u) {
    case 0:
      if (at < journal.size()) journal[at] = c;
      break;
    case 1: journal.resize(at); break;
    case 2: journal.insert(at, 1, c); break;
    default:
      if (at < journal.size()) journal.erase(at, 1);
      break;
  }
}

void fuzzSavedJournal(Fields& in, unsigned flags) {
  const int format = (flags & 0x04u) != 0 ? 1 : 2;
  const bool longContents = (flags & 0x08u) != 0;
  const unsigned relation = (flags >> 4) & 3u;
  const unsigned recordKind = (flags >> 6) & 3u;
  const std::size_t most = readLimit(in.byte(), longContents);
  const std::size_t oldLength = lengthFrom(in.word(), longContents);
  std::size_t newLength = lengthFrom(in.word(), longContents);
  const unsigned lengthChoice = in.byte();
  struct Change {
    unsigned where, what, value;
  } changes[3];
  const unsigned changeCount = in.byte() & 3u;
  for (unsigned i = 0; i < changeCount; ++i) {
    changes[i].where = in.word();
    changes[i].what = in.byte();
    changes[i].value = in.byte();
  }
  std::string source = in.rest();
  if (source.empty()) source = "a";
  const std::size_t half = source.size() / 2;

  const std::string oldBytes = contentFrom(source, 0, oldLength);
  std::string newBytes;
  switch (relation) {
    case 1:
      newBytes = oldBytes.substr(0, newLength) +
                 contentFrom(source, half, newLength - std::min(newLength, oldLength));
      break;
    case 2:
      newBytes = oldBytes;
      newLength = oldLength;
      break;
    default: newBytes = contentFrom(source, half, newLength); break;
  }

  FileInfo recordInfo;
  recordInfo.device = 1;
  recordInfo.inode = 101;
  const std::string written = qb::test::journalFor(recordInfo, oldBytes, newBytes, format);
  std::string journal = written;
  for (unsigned i = 0; i < changeCount; ++i) {
    change(journal, changes[i].where, changes[i].what, changes[i].value);
  }

  // The record, in runs as writes leave them: each run the new content's
  // bytes at its place, the old content's, zeros or one other byte.  Past
  // its content's end a run of new bytes goes on with the old ones, a run
  // of old bytes with zeros.
  const std::size_t longer = std::max(oldLength, newLength);
  std::size_t recordLength = 0;
  switch (lengthChoice & 7u) {
    case 0: recordLength = newLength; break;
    case 1: recordLength = oldLength; break;
    case 2: recordLength = longer; break;
    case 3: recordLength = std::min(oldLength, newLength); break;
    default: recordLength = (lengthChoice >> 3) * (longer + 2) / 32; break;
  }
  std::string record;
  for (std::size_t k = source.size() / 3; record.size() < recordLength; ++k) {
    const auto c = static_cast<unsigned char>(source[k % source.size()]);
    unsigned choice = recordKind;
    std::size_t run = recordLength - record.size();
    if (recordKind >= 2) {
      choice = recordKind == 2 ? c % 3 : c & 3u;
      run = std::min<std::size_t>(run, (1 + ((c >> 2) & 7u)) * (longContents ? 64 : 1));
    }
    if (choice == 3) {
      record.append(run, symbol(c >> 5));
      continue;
    }
    if (choice == 0) run -= appendFrom(record, newBytes, record.size(), run);
    if (choice <= 1) run -= appendFrom(record, oldBytes, record.size(), run);
    record.append(run, '\0');
  }

  const Verdict v = checkReader(journal, record, most);
  if (journal != written) return;
  require(v.state == JournalState::Whole, "a journal as a save writes it is not whole");
  if (record == newBytes) {
    require(v.holds == RecordHolds::New, "a record holding the new content is not found so");
  } else if (record == oldBytes) {
    require(v.holds == RecordHolds::OldOrMix, "a record holding the old content is not found so");
  }
}

// ---- Mode 2: a header from its fields -----------------------------------------

void fuzzHeaderFields(Fields& in, unsigned flags) {
  JournalHeader h;
  h.format = (flags & 0x04u) != 0 ? 1 : 2;
  const std::uint64_t lengthMask = (flags & 0x08u) != 0 ? ~std::uint64_t{0} : LongestLength;
  h.device = in.u64();
  h.inode = in.u64();
  h.oldLength = in.u64() & lengthMask;
  (h.format == 1 ? h.oldHash : h.tailHash) = in.u64();
  h.newLength = in.u64() & lengthMask;
  h.newHash = in.u64();
  const unsigned cut = in.byte();
  const std::string line = qb::journalHeaderLine(h);
  require(!line.empty() && line.back() == '\n' && line.size() <= qb::JournalHeaderMax,
          "a header line is not one line of at most 256 bytes");

  JournalHeader read;
  const HeaderRead result = readHeader(line + in.rest(), read);
  if (h.oldLength <= LongestLength && h.newLength <= LongestLength) {
    require(result == HeaderRead::Valid, "a header's line does not read back");
    h.length = line.size();
    require(read.format == h.format && read.device == h.device && read.inode == h.inode &&
                read.oldLength == h.oldLength && read.oldHash == h.oldHash &&
                read.tailHash == h.tailHash && read.newLength == h.newLength &&
                read.newHash == h.newHash && read.length == h.length,
            "a header's line reads back with other fields");
  }
  // A journal cut short while its first line was written.
  require(
      readHeader(std::string_view(line).substr(0, cut % line.size()), read) == HeaderRead::Partial,
      "a header line cut short does not read as cut short");
}

// ---- Mode 3: the trust rule ---------------------------------------------------

constexpr unsigned Users = 5;          // 0 is root
constexpr unsigned AllGroups = 0x1Eu;  // groups 1 to 4, bit per group

FileInfo ownedFile(Fields& in) {
  FileInfo f;
  f.owner = in.byte() % Users;
  f.group = 1 + in.byte() % 4;
  f.mode = in.word() & 0777u;
  f.links = 1;
  return f;
}

// The kernel's rule for a user whose groups are `groups` (bit per group):
// root always; the owner by the owner's bit, else a member of the file's
// group by the group's bit, else anyone by the others' bit.
bool kernelLetsWrite(unsigned user, unsigned groups, const FileInfo& f) {
  if (user == 0) return true;
  if (user == f.owner) return (f.mode & 0200u) != 0;
  if (((groups >> f.group) & 1u) != 0) return (f.mode & 0020u) != 0;
  return (f.mode & 0002u) != 0;
}

void fuzzTrust(Fields& in, unsigned flags) {
  const bool acl = (flags & 0x04u) != 0;
  qb::test::MemoryFileSystem fs;
  fs.user = in.byte() % Users;
  const unsigned known = in.byte();
  const unsigned table = in.word();
  unsigned groupsOf[Users] = {};  // bit per group
  fs.groupsOf.clear();
  if ((known & 1u) != 0) fs.groupsOf[0] = {0};
  for (unsigned user = 1; user < Users; ++user) {
    groupsOf[user] = ((table >> (4 * (user - 1))) & 15u) << 1;
    if (((known >> user) & 1u) == 0) continue;
    std::set<unsigned>& groups = fs.groupsOf[user];
    for (unsigned g = 1; g <= 4; ++g) {
      if (((groupsOf[user] >> g) & 1u) != 0) groups.insert(g);
    }
  }
  const FileInfo journal = ownedFile(in);
  const FileInfo record = ownedFile(in);
  if (!qb::journalTrusted(fs, journal, record, acl)) return;

  if (acl) {
    require(journal.owner == 0 || journal.owner == fs.saver().user || journal.owner == record.owner,
            "a trusted journal beside a record with an ACL has another owner");
    require((journal.mode & 0022u) == 0,
            "a trusted journal beside a record with an ACL is writable by group or others");
    return;
  }
  // Every user who could have written the journal: root, its owner (who
  // can change its mode) and those its mode lets write it.  A user the
  // database does not know may be in any groups.  Root may write the
  // record anyway.
  for (unsigned user = 1; user < Users; ++user) {
    const bool isKnown = ((known >> user) & 1u) != 0;
    for (unsigned groups = 0; groups <= AllGroups; groups += 2) {
      if (isKnown && groups != groupsOf[user]) continue;
      const bool wroteJournal = user == journal.owner || kernelLetsWrite(user, groups, journal);
      if (wroteJournal) {
        require(kernelLetsWrite(user, groups, record),
                "a trusted journal has a possible writer who may not write the record");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fields in(data, size);
  const unsigned flags = in.byte();
  switch (flags & 3u) {
    case 0: fuzzBytes(in); break;
    case 1: fuzzSavedJournal(in, flags); break;
    case 2: fuzzHeaderFields(in, flags); break;
    default: fuzzTrust(in, flags); break;
  }
  return 0;
}
