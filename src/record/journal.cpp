/*
 * Brings a record back to a whole state after a save that wrote it in place was cut short.
 * settleJournal finds the journal, takes a shared lock on it and then the save lock, and hands it
 * to settleAbandoned, which takes the record's own lock, checks the journal's hashes, compares the
 * record with both contents and writes the new one again if needed. The journal goes last, after
 * the record is synced, so an interruption on the way leaves the next run able to start over.
 * Names are looked up again once locks are held, because another process may have settled or
 * replaced a file in between.
 */
#include "record/journal.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <vector>

#include "record/contenthash.h"

namespace qb {

namespace {

// The sscanf format in readHeader and the text in journalHeader spell these words again, so all
// three must change together.
constexpr std::string_view Magic = "QUILLBOX SAVE JOURNAL 1 ";
constexpr std::size_t TrailerLength = 4 + 16 + 1;  // "end=" + 16 hex digits + LF
constexpr std::size_t Chunk = 64 * 1024;

struct Header {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t oldLength = 0;
  std::uint64_t oldHash = 0;
  std::uint64_t newLength = 0;
  std::uint64_t newHash = 0;
  std::size_t length = 0;  // of the header line, its LF included
};

// Reads exactly n bytes at the offset (fewer only at the end).
IoStatus readFully(OpenFile& file, std::uint64_t offset, std::string& out, std::size_t n) {
  // A short file is not an error here: the result is success with `out` cut to what was read, so
  // callers that need all n bytes must compare the size as well.
  out.resize(n);
  std::size_t have = 0;
  while (have < n) {
    std::size_t got = 0;
    const IoStatus status = file.readAt(offset + have, out.data() + have, n - have, got);
    if (!status.ok()) return status;
    if (got == 0) break;
    have += got;
  }
  out.resize(have);
  return IoStatus::success();
}

// The difference decides the journal's fate: Partial may be removed, while Foreign is left where
// it is.
enum class HeaderRead { Valid, Partial, Foreign };

HeaderRead readHeader(OpenFile& journal, Header& header) {
  std::string start;
  // 256 bytes are enough for any header: with every number at its widest (20 decimal or 16 hex
  // digits) the line is 163 bytes, its LF included. A read error counts as Foreign, so the journal
  // is kept.
  if (!readFully(journal, 0, start, 256).ok()) return HeaderRead::Foreign;
  const auto end = start.find('\n');
  if (end == std::string::npos) {
    // Cut short while its first line was written, or not a journal at all.
    const std::size_t n = std::min(start.size(), Magic.size());
    // An empty file compares zero bytes and is Partial, as is one holding just "QUILLBOX S". With
    // 200 bytes or more and no LF it cannot be a header cut short, which has at most 163.
    return start.compare(0, n, Magic.substr(0, n)) == 0 && start.size() < 200 ? HeaderRead::Partial
                                                                              : HeaderRead::Foreign;
  }
  const std::string line = start.substr(0, end + 1);
  unsigned long long v[6] = {};
  // sscanf is lenient: it takes "device=007" as 7 and ignores what follows the last number.
  // Building the line again from the values and comparing it below turns such lines away.
  if (std::sscanf(line.c_str(),
                  "QUILLBOX SAVE JOURNAL 1 device=%llu inode=%llu old=%llu:%llx new=%llu:%llx",
                  &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
    return HeaderRead::Foreign;
  }
  FileInfo record;
  record.device = v[0];
  record.inode = v[1];
  // Only the exact line this program writes counts.
  if (journalHeader(record, v[2], v[3], v[4], v[5]) != line) return HeaderRead::Foreign;
  header = {v[0], v[1], v[2], v[3], v[4], v[5], line.size()};
  return HeaderRead::Valid;
}

// Whether the journal holds all it announces, its checksum and both
// contents' hashes matching.
bool isWhole(OpenFile& journal, const Header& h, std::uint64_t size) {
  // With a header of 120 bytes, 1000 old and 1200 new ones, body is 2320 and the file must be
  // exactly 2341 bytes long. A wrong size is found before anything is hashed.
  const std::uint64_t body = h.length + h.oldLength + h.newLength;
  if (size != body + TrailerLength) return false;
  ContentHash all;
  ContentHash oldHash;
  ContentHash newHash;
  std::string piece;
  for (std::uint64_t offset = 0; offset < body;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, body - offset));
    if (!readFully(journal, offset, piece, n).ok() || piece.size() != n) return false;
    all.add(piece);
    // Split the piece between header, old and new content.
    for (std::size_t i = 0; i < n;) {
      // `at` is the position in the journal and `stop` the end of the section it lies in, so a
      // piece is cut wherever a section ends. The hashes carry on from piece to piece; an empty
      // section is passed over, as no position falls inside it.
      const std::uint64_t at = offset + i;
      std::uint64_t stop = 0;
      if (at < h.length) {
        stop = h.length;
      } else if (at < h.length + h.oldLength) {
        stop = h.length + h.oldLength;
      } else {
        stop = body;
      }
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(stop - at, n - i));
      const std::string_view part(piece.data() + i, take);
      if (at >= h.length + h.oldLength) {
        newHash.add(part);
      } else if (at >= h.length) {
        oldHash.add(part);
      }
      i += take;
    }
    offset += n;
  }
  std::string trailer;
  if (!readFully(journal, body, trailer, TrailerLength).ok()) return false;
  return trailer == journalTrailer(all.value()) && oldHash.value() == h.oldHash &&
         newHash.value() == h.newHash;
}

// New needs no writing, OldOrMix is completed by replay, and Other leaves both record and journal
// untouched.
enum class Match { New, OldOrMix, Other };

// What the record holds compared with the journal's two contents: exactly
// the new one, or bytes each of which is the old content's, the new
// content's or a zero the reservation added (a save cut short while it
// wrote in place, or its writes only partly kept by the disk).
Match compareRecord(OpenFile& record, std::uint64_t recordSize, OpenFile& journal,
                    const Header& h) {
  if (recordSize > std::max(h.oldLength, h.newLength)) return Match::Other;
  // The length has to agree too: a record holding just the first 80 of 100 new bytes is OldOrMix,
  // and so is one that has all the new bytes but still an old tail behind them.
  bool allNew = recordSize == h.newLength;
  std::string rec;
  std::string oldPart;
  std::string newPart;
  for (std::uint64_t offset = 0; offset < recordSize; offset += Chunk) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, recordSize - offset));
    if (!readFully(record, offset, rec, n).ok() || rec.size() != n) return Match::Other;
    oldPart.clear();
    newPart.clear();
    if (offset < h.oldLength) {
      const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(n, h.oldLength - offset));
      if (!readFully(journal, h.length + offset, oldPart, len).ok()) return Match::Other;
    }
    if (offset < h.newLength) {
      const auto len = static_cast<std::size_t>(std::min<std::uint64_t>(n, h.newLength - offset));
      if (!readFully(journal, h.length + h.oldLength + offset, newPart, len).ok()) {
        return Match::Other;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const bool isNew = i < newPart.size() && rec[i] == newPart[i];
      const bool isOld = i < oldPart.size() && rec[i] == oldPart[i];
      // Zeros are accepted only past the old end, where reserving room may have grown the file.
      // With 100 old and 120 new bytes, a zero at 110 passes, but one at 50 must be in either
      // content at that place.
      const bool isZero = offset + i >= h.oldLength && rec[i] == '\0';
      if (!isNew) allNew = false;
      if (!isNew && !isOld && !isZero) return Match::Other;
    }
  }
  return allNew ? Match::New : Match::OldOrMix;
}

// Writes the journal's new content into the record in place.
bool replay(OpenFile& record, OpenFile& journal, const Header& h) {
  // Room is reserved first so that the writes cannot run out of space halfway. If a later step
  // fails, the record is still a mix that compareRecord accepts, and the journal is there for
  // another attempt.
  if (!record.reserve(h.newLength).ok()) return false;
  std::string piece;
  for (std::uint64_t offset = 0; offset < h.newLength; offset += Chunk) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, h.newLength - offset));
    if (!readFully(journal, h.length + h.oldLength + offset, piece, n).ok() || piece.size() != n) {
      return false;
    }
    if (!record.writeAt(offset, piece).ok()) return false;
  }
  // Cuts off the old tail when the new content is shorter, after the writes and before the sync,
  // so that the length is made durable with the bytes.
  return record.truncate(h.newLength).ok() && record.sync().ok();
}

// Retry sends settleJournal round its loop again; Gone and Kept end it, returning false and true.
enum class Settled { Gone, Kept, Retry };

// Settles an abandoned journal, opened and checked by the caller.
Settled settleAbandoned(FileSystem& fs, const std::string& recordPath,
                        const std::string& journalPath, OpenFile& journal,
                        std::uint64_t journalSize) {
  Header h;
  const HeaderRead read = readHeader(journal, h);
  if (read == HeaderRead::Foreign) return Settled::Kept;
  if (read == HeaderRead::Partial || !isWhole(journal, h, journalSize)) {
    // Cut short before it was whole and durable: the record was never
    // touched, and the journal holds nothing that was ever saved.
    if (read == HeaderRead::Valid &&
        journalSize > h.length + h.oldLength + h.newLength + TrailerLength) {
      return Settled::Kept;  // longer than it says: not one of ours
    }
    return fs.remove(journalPath).ok() ? Settled::Gone : Settled::Kept;
  }
  std::unique_ptr<OpenFile> record;
  OpenOptions options;
  options.access = OpenOptions::Access::ReadWrite;
  // Links are followed here, unlike for the journal, since a record that is a link is one of those
  // written in place. The device and inode must then match the header, so a file that has since
  // taken the record's name is not overwritten.
  if (!fs.open(recordPath, options, record).ok()) return Settled::Kept;
  FileInfo info;
  if (!record->info(info).ok() || info.kind != FileInfo::Kind::Regular || info.device != h.device ||
      info.inode != h.inode) {
    return Settled::Kept;
  }
  const IoStatus locked = record->tryLock(LockKind::Exclusive);
  if (!locked.ok() && !locksUnsupported(locked)) return Settled::Retry;
  // Asked again under the lock, as the size may have changed before it was taken.
  if (!record->info(info).ok()) return Settled::Kept;
  const Match match = compareRecord(*record, info.size, journal, h);
  if (match == Match::Other) return Settled::Kept;
  if (match == Match::OldOrMix && !replay(*record, journal, h)) return Settled::Kept;
  if (!fs.remove(journalPath).ok()) return Settled::Kept;
  std::unique_ptr<OpenFile> folder;
  // Makes the removal durable. If that fails and the journal comes back after a crash, a record
  // still holding the new content matches as New and the journal is simply removed again.
  if (fs.openFolder(folderOf(recordPath), folder).ok()) folder->sync();
  return Settled::Gone;
}

}  // namespace

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // Without this case "/x" would give an empty folder name.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The slash is kept, so "/x" gives "/name", and a bare path gives a bare name rather than
// "./name".
std::string besidePath(const std::string& path, const std::string& name) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

std::string journalPathFor(const std::string& recordPath) {
  return besidePath(recordPath, "." + baseOf(recordPath) + ".journal");
}

bool isTemporaryName(const std::string& name, const std::string& recordBase) {
  const std::string prefix = "." + recordBase + ".";
  const std::string suffix = ".tmp";
  // The strict length test demands a tag of at least one character and stops prefix and suffix
  // from sharing a dot: for the record "r", ".r.tmp" and ".r..tmp" fail and ".r.1.tmp" passes.
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  for (std::size_t i = prefix.size(); i < name.size() - suffix.size(); ++i) {
    const char c = name[i];
    const bool fits =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
    if (!fits) return false;
  }
  return true;
}

bool locksUnsupported(const IoStatus& status) {
  return status.error == ENOLCK || status.error == EOPNOTSUPP || status.error == ENOTSUP ||
         status.error == EBADF || status.error == EINVAL;
}

// Only EWOULDBLOCK is worth another try; other errors return at once. `tries` must be at least 1,
// since with 0 the untouched status would read as success with no lock taken.
IoStatus waitForLock(FileSystem& fs, OpenFile& file, LockKind kind, int tries) {
  IoStatus status;
  for (int i = 0; i < tries; ++i) {
    if (i > 0) fs.pause();
    status = file.tryLock(kind);
    if (status.ok() || status.error != EWOULDBLOCK) return status;
  }
  return status;
}

FolderLock FolderLock::tryTake(FileSystem& fs, const std::string& folder) {
  return take(fs, folder, 1);
}

FolderLock FolderLock::take(FileSystem& fs, const std::string& folder, int tries) {
  FolderLock lock;
  // The state starts as Unsupported and stays so on any failure but EWOULDBLOCK. The folder is
  // kept open in each of these cases, so syncNames works without the lock; when it is held, it
  // lasts as long as this object.
  if (!fs.openFolder(folder, lock.folder_).ok()) return lock;
  const IoStatus status = waitForLock(fs, *lock.folder_, LockKind::Exclusive, tries);
  if (status.ok()) {
    lock.state_ = State::Held;
  } else if (status.error == EWOULDBLOCK) {
    lock.state_ = State::Busy;
  }
  return lock;
}

void FolderLock::syncNames() {
  if (folder_) folder_->sync();
}

std::string journalHeader(const FileInfo& record, std::uint64_t oldLength, std::uint64_t oldHash,
                          std::uint64_t newLength, std::uint64_t newHash) {
  char line[256];
  // Hashes are padded to 16 digits (0x1f becomes 000000000000001f) and the decimals are not
  // padded; readHeader accepts no other spelling.
  std::snprintf(line, sizeof line,
                "QUILLBOX SAVE JOURNAL 1 device=%" PRIu64 " inode=%" PRIu64 " old=%" PRIu64
                ":%016" PRIx64 " new=%" PRIu64 ":%016" PRIx64 "\n",
                record.device, record.inode, oldLength, oldHash, newLength, newHash);
  return line;
}

std::string journalTrailer(std::uint64_t checksum) {
  char line[32];
  std::snprintf(line, sizeof line, "end=%016" PRIx64 "\n", checksum);
  return line;
}

bool settleJournal(FileSystem& fs, const std::string& recordPath, bool saveLockHeld) {
  const std::string path = journalPathFor(recordPath);
  // Each `continue` below closes what was opened, uses up one try and starts again from the name
  // after a pause.
  for (int tries = 0; tries < LockWaitTries; ++tries) {
    if (tries > 0) fs.pause();
    FileInfo named;
    const IoStatus looked = fs.status(path, false, named);
    if (!looked.ok()) return looked.error != ENOENT && looked.error != ENOTDIR;
    if (named.kind != FileInfo::Kind::Regular) return true;
    std::unique_ptr<OpenFile> journal;
    OpenOptions options;
    options.followLinks = false;
    const IoStatus opened = fs.open(path, options, journal);
    if (!opened.ok()) {
      // The journal went away after it was looked up; the next round finds it missing and returns
      // false.
      if (opened.error == ENOENT) continue;
      return true;
    }
    FileInfo info;
    if (!journal->info(info).ok()) return true;
    if (!info.sameFileAs(named)) continue;
    // Its writer holds it exclusively while it lives.  Where there are no
    // locks a live writer cannot be told from a dead one: wait for the
    // journal to go, and leave it if it stays.
    const IoStatus locked = journal->tryLock(LockKind::Shared);
    if (!locked.ok()) {
      if (locked.error == EWOULDBLOCK || locksUnsupported(locked)) continue;
      return true;
    }
    std::optional<FolderLock> saveLock;
    // A caller that holds the save lock must say so: a second try through another open folder
    // would conflict with its own lock and look busy until the tries ran out.
    if (!saveLockHeld) {
      saveLock = FolderLock::tryTake(fs, folderOf(recordPath));
      if (saveLock->busy()) continue;  // a save is about to lock it, or has just finished
    }
    // Between opening and locking, another process may have settled this journal, or a new save
    // may have made its own under the same name.
    if (!fs.status(path, false, named).ok() || !named.sameFileAs(info)) continue;
    const Settled settled = settleAbandoned(fs, recordPath, path, *journal, info.size);
    if (settled == Settled::Retry) continue;
    return settled == Settled::Kept;
  }
  return true;
}

void removeLeftovers(FileSystem& fs, const std::string& recordPath) {
  std::vector<std::string> names;
  if (!fs.list(folderOf(recordPath), names).ok()) return;
  const std::string base = baseOf(recordPath);
  for (const std::string& name : names) {
    if (!isTemporaryName(name, base)) continue;
    const std::string path = besidePath(recordPath, name);
    std::unique_ptr<OpenFile> file;
    OpenOptions options;
    options.followLinks = false;
    if (!fs.open(path, options, file).ok()) continue;
    // The name is looked up after the lock is taken, so that what is removed is the file that was
    // locked and not a newer one of the same name.
    FileInfo info;
    FileInfo named;
    // A live writer holds its file exclusively; what cannot be locked, or
    // where there are no locks, stays.
    if (!file->info(info).ok() || info.kind != FileInfo::Kind::Regular ||
        !file->tryLock(LockKind::Shared).ok() || !fs.status(path, false, named).ok() ||
        !named.sameFileAs(info)) {
      continue;
    }
    fs.remove(path);
  }
}

}  // namespace qb
