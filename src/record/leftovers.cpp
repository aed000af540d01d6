#include "record/leftovers.h"

#include <algorithm>
#include <cerrno>

#include "record/locks.h"
#include "record/trust.h"

namespace qb {

namespace {

constexpr std::size_t MaxTag = 64;

bool isTagByte(char c, bool dots) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (dots && c == '.');
}

// Whether name is "." + base + "." + tag + suffix, with a tag of 1 to
// MaxTag bytes that isTagByte() accepts.
bool isTagged(const std::string& name, const std::string& base, const std::string& suffix,
              bool dots) {
  const std::string prefix = "." + base + ".";
  if (name.size() <= prefix.size() + suffix.size() ||
      name.size() > prefix.size() + suffix.size() + MaxTag ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                     name.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                     [dots](char c) { return isTagByte(c, dots); });
}

// Removes the name of the file looked at, unless it leads to another file
// by now or the folder does not allow it (another user's file in a sticky
// folder), which leaves it.
void removeIfStill(FileSystem& fs, const std::string& path, const FileInfo& file) {
  FileInfo named;
  if (fs.status(path, false, named).ok() && named.sameFileAs(file)) fs.remove(path);
}

}  // namespace

std::string journalPath(const std::string& recordPath, const std::string& tag) {
  return besidePath(recordPath, "." + baseOf(recordPath) + "." + tag + ".journal");
}

std::string temporaryPath(const std::string& recordPath, const std::string& tag) {
  return besidePath(recordPath, "." + baseOf(recordPath) + "." + tag + ".tmp");
}

bool isJournalName(const std::string& name, const std::string& recordBase) {
  return name == "." + recordBase + ".journal" || isTagged(name, recordBase, ".journal", false);
}

bool isTemporaryName(const std::string& name, const std::string& recordBase) {
  return isTagged(name, recordBase, ".tmp", true);
}

Beside lookBeside(FileSystem& fs, const std::string& recordPath) {
  Beside beside;
  std::vector<std::string> names;
  if (!fs.list(folderOf(recordPath), names).ok()) return beside;
  const std::string base = baseOf(recordPath);
  const std::string prefix = "." + base + ".";
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;  // most of a folder's names
    if (isJournalName(name, base)) beside.journals.push_back(besidePath(recordPath, name));
    if (isTemporaryName(name, base)) beside.temporaries.push_back(besidePath(recordPath, name));
  }
  std::sort(beside.journals.begin(), beside.journals.end());
  std::sort(beside.temporaries.begin(), beside.temporaries.end());
  return beside;
}

JournalSurvey::JournalSurvey(FileSystem& fs, OpenFile& record, bool lockHeld)
    : fs_(fs), record_(record), lockHeld_(lockHeld) {}

// The record's facts, taken from its descriptor when the first journal is
// judged (most readings find none).
void JournalSurvey::lookAtRecord() {
  if (recordLooked_) return;
  recordLooked_ = true;
  recordKnown_ = record_.info(recordInfo_).ok();
  recordHasAcl_ = recordKnown_ && record_.hasAccessControlList();
}

bool JournalSurvey::settleWithoutWriting(const Beside& beside) {
  for (const std::string& path : beside.journals) look(path, false);
  return !pending_.empty();
}

void JournalSurvey::settle(const Beside& beside) {
  for (const std::string& path : beside.journals) look(path, true);
}

void JournalSurvey::leaveTheRest() {
  for (const std::string& path : pending_) leaveUnused(path);
  pending_.clear();
}

void JournalSurvey::leaveUnused(const std::string& path) {
  FileInfo named;
  if (fs_.status(path, false, named).ok()) unused_.emplace_back(path, named.owner);
}

UnusedJournals JournalSurvey::unused() const {
  std::vector<std::pair<std::string, unsigned>> sorted = unused_;
  std::sort(sorted.begin(), sorted.end());
  UnusedJournals result;
  result.count = static_cast<int>(sorted.size());
  if (!sorted.empty()) {
    result.first = baseOf(sorted.front().first);
    result.firstOwner = sorted.front().second;
  }
  return result;
}

// One row of the decision table: whose the journal is, whether it is
// whole, and what the record holds compared with it.
void JournalSurvey::look(const std::string& path, bool mayComplete) {
  std::unique_ptr<OpenFile> journal;
  OpenOptions options;
  options.followLinks = false;
  const IoStatus opened = fs_.open(path, options, journal);
  if (!opened.ok()) {
    leaveUnused(path);  // a link, a folder, a FIFO or a file this user may not read
    return;
  }
  FileInfo info;
  if (!journal->info(info).ok()) return;
  lookAtRecord();
  if (info.links != 1 || !recordKnown_ || !journalTrusted(fs_, info, recordInfo_, recordHasAcl_)) {
    unused_.emplace_back(path, info.owner);
    return;
  }
  JournalHeader header;
  switch (checkJournal(*journal, info.size, header)) {
    case JournalState::Unreadable:
    case JournalState::Foreign: unused_.emplace_back(path, info.owner); return;
    case JournalState::Partial:
      if (!lockHeld_) {
        pending_.push_back(path);
        return;
      }
      // Cut short before it was whole and durable: the record was never
      // written from it.  One still locked belongs to a live save of some
      // other file (the record's own saves wait for its lock).
      if (journal->tryLock(LockKind::Shared).ok()) removeIfStill(fs_, path, info);
      return;
    case JournalState::Whole: break;
  }
  if (header.device != recordInfo_.device || header.inode != recordInfo_.inode) {
    unused_.emplace_back(path, info.owner);  // the journal of another file
    return;
  }
  if (!lockHeld_) {
    pending_.push_back(path);
    return;
  }
  switch (compareWithJournal(record_, recordInfo_.size, *journal, header)) {
    case RecordHolds::Unreadable: unused_.emplace_back(path, info.owner); return;
    case RecordHolds::New:    // completed already
    case RecordHolds::Other:  // stale: the record was saved again since
      removeIfStill(fs_, path, info);
      return;
    case RecordHolds::OldOrMix:
      if (!mayComplete) {
        pending_.push_back(path);
        return;
      }
      completeFrom(*journal, header);
      removeIfStill(fs_, path, info);
      return;
  }
}

// Writes the journal's new content over the record, in place.
void JournalSurvey::completeFrom(OpenFile& journal, const JournalHeader& header) {
  IoStatus status = record_.reserve(header.newLength);
  if (!status.ok()) raiseFailureFor(status);
  const std::uint64_t from = header.newStart();
  const std::uint64_t to = from + header.newLength;
  IoStatus written = IoStatus::success();
  std::uint64_t read = 0;
  status = readPieces(
      journal, from, to,
      [&](std::uint64_t offset, std::string_view piece) {
        if (written.ok()) written = record_.writeAt(offset - from, piece);
      },
      read);
  // The first failure is the one reported: a write that failed stops the
  // writing, and reads after it change nothing.
  if (!written.ok()) raiseFailureFor(written);
  if (!status.ok()) raiseFailureFor(status);
  if (read != to) raiseFailureFor(IoStatus::failed(FileOp::Read, EIO));  // it shrank
  status = record_.truncate(header.newLength);
  if (status.ok()) status = record_.sync();
  if (!status.ok()) raiseFailureFor(status);
  recordKnown_ = record_.info(recordInfo_).ok();
}

void removeOwnLeftovers(FileSystem& fs, const Beside& beside) {
  const unsigned user = fs.saver().user;
  for (const std::string& path : beside.temporaries) {
    std::unique_ptr<OpenFile> file;
    OpenOptions options;
    options.followLinks = false;
    if (!fs.open(path, options, file).ok()) continue;
    FileInfo info;
    // A live writer holds its file exclusively; what cannot be locked, or
    // where there are no locks, stays.
    if (!file->info(info).ok() || info.links != 1 || info.owner != user ||
        !file->tryLock(LockKind::Shared).ok()) {
      continue;
    }
    removeIfStill(fs, path, info);
  }
}

}  // namespace qb
