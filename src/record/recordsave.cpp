#include "record/recordsave.h"

#include <algorithm>
#include <cassert>
#include <cerrno>

#include "console/steps.h"
#include "record/contenthash.h"
#include "record/format.h"
#include "record/journalformat.h"
#include "record/leftovers.h"
#include "record/trust.h"

namespace qb {

namespace {

// Tags tried for a new file or journal before a name that is taken each
// time counts as a failure.
constexpr int NameTries = 10;
// Times the record is opened again because its name led to another file
// by the time it was opened or locked (a save renamed a new file into place).
constexpr int OpenTries = 20;

// A file that is not one the save may write: nothing is written.
[[noreturn]] void refuse() { raiseFailureFor(IoStatus::failed(FileOp::WriteAccess, EPERM)); }

bool noRoom(const IoStatus& status) { return status.error == ENOSPC || status.error == EDQUOT; }

// A new file cannot be made beside the record, but the record itself may
// still be written in place.
bool noNewFile(const IoStatus& status) {
  return noRoom(status) || status.error == EACCES || status.error == EPERM;
}

// The errors on a journal that send the save the InPlace way.
bool noJournal(const IoStatus& status) { return noNewFile(status) || status.error == EROFS; }

// Removes a new file's name when the save leaves without it.
class NewFileGuard {
 public:
  NewFileGuard(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  ~NewFileGuard() {
    if (armed_) fs_.remove(path_);
  }
  NewFileGuard(const NewFileGuard&) = delete;
  NewFileGuard& operator=(const NewFileGuard&) = delete;
  // The name stays: renamed into place, or committed.
  void disarm() { armed_ = false; }

 private:
  FileSystem& fs_;
  std::string path_;
  bool armed_ = true;
};

// The step at which the 512-byte pass holding the byte at `offset` goes
// out: a full buffer is passed on as its last byte is put, during the
// first lines or the names; the rest at the close.
int stepOfPass(const EncodedRecord& content, std::uint64_t offset) {
  const std::uint64_t start = offset - offset % WriteBufferSize;
  const std::uint64_t last = start + WriteBufferSize - 1;
  if (last >= content.bytes.size()) return steps::SaveClose;
  return last < content.namesStart ? steps::SaveOpen : steps::SaveNames;
}

// Makes a new file beside the record with a tag of its own.
IoStatus makeBeside(FileSystem& fs, const std::function<std::string(const std::string&)>& pathFor,
                    unsigned mode, std::string& path, std::unique_ptr<OpenFile>& file) {
  IoStatus status;
  for (int attempt = 0; attempt < NameTries; ++attempt) {
    path = pathFor(fs.uniqueTag());
    OpenOptions options;
    options.access = OpenOptions::Access::CreateNew;
    options.followLinks = false;
    options.createMode = mode;
    status = fs.open(path, options, file);
    if (status.error != EEXIST) return status;
  }
  return status;
}

}  // namespace

IoStatus passOn(
    const EncodedRecord& content,
    const std::function<IoStatus(std::uint64_t, std::string_view, std::size_t&)>& write) {
  // One write instead of one a pass: the same bytes in the same order, so
  // the first that does not reach the file is the same, and so is its pass.
  if (!content.bytes.empty()) {
    enterStep(stepOfPass(content, 0));
    std::size_t written = 0;
    const IoStatus status = write(0, content.bytes, written);
    if (!status.ok()) {
      enterStep(stepOfPass(content, std::min(written, content.bytes.size() - 1)));
      return status;
    }
  }
  enterStep(steps::SaveClose);
  return IoStatus::success();
}

std::vector<Text> mergeNames(const Record& onDisk, const std::vector<Text>& typed) {
  std::vector<Text> names;
  const int count = slotOf(onDisk.recordCount);
  for (int position = 1; position <= count; ++position) names.push_back(onDisk.list[position]);
  names.insert(names.end(), typed.begin(), typed.end());
  std::sort(names.begin(), names.end(), textLess);
  names.erase(std::unique(names.begin(), names.end(), textEqual), names.end());
  return names;
}

// NothingHeld to SaveLockHeld to RecordCompared.
RecordSave::RecordSave(FileSystem& fs, const std::string& path, const LoadedFile& loaded)
    : fs_(fs),
      path_(path),
      loaded_(loaded),
      deadline_(fs),
      saveLock_(FolderLock::take(fs, folderOf(path), deadline_)) {
  if (saveLock_.busy()) {
    busy_ = true;
    return;
  }
  state_ = SaveState::SaveLockHeld;
  openRecord();
  if (busy_) return;
  const Beside beside = lookBeside(fs_, path_);
  if (record_) {
    // Locked exclusively: every journal of the record is a dead save's.
    JournalSurvey survey(fs_, *record_, recordLocked_);
    survey.settle(beside);
    const IoStatus status = record_->info(info_);
    if (!status.ok()) raiseFailureFor(status);
    hashContent();
    changed_ = loaded_.known && (loaded_.unsettled || !info_.sameFileAs(loaded_.info) ||
                                 length_ != loaded_.info.size || hash_ != loaded_.hash);
  }
  removeOwnLeftovers(fs_, beside);
  state_ = SaveState::RecordCompared;
}

RecordSave::~RecordSave() = default;

void RecordSave::openRecord() {
  for (int attempt = 0; attempt < OpenTries; ++attempt) {
    record_.reset();
    FileInfo named;
    IoStatus status = fs_.status(path_, false, named);
    if (!status.ok()) {
      if (status.error == ENOENT) return;  // missing: the save makes it anew
      raiseFailureFor(status);
    }
    throughLink_ = named.kind == FileInfo::Kind::SymbolicLink;
    if (throughLink_) {
      // A regular file at the load is not followed through a link that
      // appeared since; a link must still lead to a file.
      if (loaded_.known && !loaded_.throughLink) refuse();
      status = fs_.status(path_, true, named);
      if (!status.ok()) {
        if (status.error == ENOENT) refuse();
        raiseFailureFor(status);
      }
    }
    if (named.kind != FileInfo::Kind::Regular) refuse();
    // A file marked read-only is refused even where the system would let
    // us write it anyway (as root).
    if ((named.mode & 0222) == 0) raiseFailureFor(IoStatus::failed(FileOp::WriteAccess, EACCES));
    OpenOptions options;
    options.access = OpenOptions::Access::ReadWrite;
    options.followLinks = throughLink_;
    status = fs_.open(path_, options, record_);
    if (!status.ok()) {
      if (status.error == ENOENT) continue;
      if (status.error == EISDIR || status.error == ELOOP) refuse();
      raiseFailureFor(status);
    }
    FileInfo opened;
    status = record_->info(opened);
    if (!status.ok()) raiseFailureFor(status);
    if (!opened.sameFileAs(named)) continue;
    status = waitForLock(*record_, LockKind::Exclusive, deadline_);
    if (status.error == EWOULDBLOCK) {
      record_.reset();
      busy_ = true;
      return;
    }
    if (!status.ok() && !locksUnsupported(status)) raiseFailureFor(status);
    recordLocked_ = status.ok();
    // A save that renamed its new file into place while we waited leaves
    // us holding the old one.
    FileInfo now;
    if (!fs_.status(path_, throughLink_, now).ok() || !now.sameFileAs(opened)) continue;
    status = record_->info(info_);
    if (!status.ok()) raiseFailureFor(status);
    return;
  }
  raiseFailureFor(IoStatus::failed(FileOp::Create, EAGAIN));  // it keeps being replaced
}

void RecordSave::hashContent() {
  ContentHash hash;
  const IoStatus status = readPieces(
      *record_, 0, UINT64_MAX, [&](std::uint64_t, std::string_view piece) { hash.add(piece); },
      length_);
  if (!status.ok()) raiseFailureFor(status);
  hash_ = hash.value();
}

void RecordSave::readCurrent(Record& onDisk) {
  if (record_) readRecordFrom(*record_, onDisk);
}

// Rename where it keeps everything, else the journal, else in place.
void RecordSave::write(const EncodedRecord& content) {
  assert(state_ == SaveState::RecordCompared);
  if (!record_ || renameKeepsEverything()) {
    if (writeByRename(content) == Written::Done) return;
  }
  if (writeWithJournal(content) == Written::Done) return;
  writeInPlace(content);
}

bool RecordSave::renameKeepsEverything() {
  const Saver saver = fs_.saver();
  return !throughLink_ && info_.links == 1 && (saver.root() || info_.owner == saver.user) &&
         !record_->hasExtendedAttributes();
}

RecordSave::Written RecordSave::writeByRename(const EncodedRecord& content) {
  const bool exists = record_ != nullptr;
  std::unique_ptr<OpenFile> file;
  std::string tempPath;
  // A new record gets the usual permissions; a replacement its
  // predecessor's, once it is made.
  const IoStatus made = makeBeside(
      fs_, [this](const std::string& tag) { return temporaryPath(path_, tag); },
      exists ? 0600 : 0666, tempPath, file);
  if (!made.ok()) {
    if (exists && noNewFile(made)) return Written::NotThisWay;
    raiseFailureFor(made);
  }
  NewFileGuard guard(fs_, tempPath);
  // Locked so that no cleanup takes it for a leftover; without locks the
  // save lock alone keeps cleanups away.
  file->tryLock(LockKind::Exclusive);
  if (exists) {
    FileInfo info;
    const bool groupDiffers = !file->info(info).ok() || info.group != info_.group;
    const bool root = fs_.saver().root();
    if (root && !file->changeOwner(info_.owner, info_.group).ok()) return Written::NotThisWay;
    // A group the saver may give (a setgid folder gives its own).
    if (!root && groupDiffers && !file->changeOwner(OpenFile::Unchanged, info_.group).ok()) {
      return Written::NotThisWay;
    }
    // While it is written, readable as the record is and writable by its
    // owner alone; the record's own mode once it is whole.
    if (!file->changeMode(copyModeFor(info_, info_.group, false)).ok()) {
      return Written::NotThisWay;
    }
  }
  IoStatus status =
      passOn(content, [&](std::uint64_t offset, std::string_view bytes, std::size_t& written) {
        return file->writeAt(offset, bytes, written);
      });
  if (!status.ok()) {
    if (exists && noRoom(status)) return Written::NotThisWay;  // in place needs less room
    raiseFailureFor(status);
  }
  if (exists && !file->changeMode(info_.mode).ok()) return Written::NotThisWay;
  status = file->sync();
  if (!status.ok()) raiseFailureFor(status);
  state_ = SaveState::Written;
  status = fs_.rename(tempPath, path_);
  if (!status.ok()) raiseFailureFor(status);
  guard.disarm();
  state_ = SaveState::Committed;
  // The new record is in place: what follows cannot take it back.
  saveLock_.syncNames();
  state_ = SaveState::Durable;
  file->close();
  return Written::Done;
}

RecordSave::Written RecordSave::writeWithJournal(const EncodedRecord& content) {
  enterStep(steps::SaveOpen);
  std::unique_ptr<OpenFile> journal;
  std::string journalName;
  IoStatus status = makeBeside(
      fs_, [this](const std::string& tag) { return journalPath(path_, tag); }, 0600, journalName,
      journal);
  if (!status.ok()) {
    if (noJournal(status)) return Written::NotThisWay;
    raiseFailureFor(status);
  }
  NewFileGuard guard(fs_, journalName);
  journal->tryLock(LockKind::Exclusive);
  const bool recordHasAcl = record_->hasAccessControlList();
  // Readable by those who may read the record, and no one else: the
  // record's group where the saver may give it (a setgid folder gives its
  // own), and that group's read only then.
  FileInfo made;
  status = journal->info(made);
  if (!status.ok()) raiseFailureFor(status);
  if (made.group != info_.group && journal->changeOwner(OpenFile::Unchanged, info_.group).ok()) {
    made.group = info_.group;
  }
  status = journal->changeMode(copyModeFor(info_, made.group, recordHasAcl));
  if (!status.ok()) raiseFailureFor(status);

  // What the journal holds: the header, the old bytes up to the new
  // length, the new bytes, the trailer.
  const std::uint64_t newLength = content.bytes.size();
  const std::uint64_t kept = std::min(length_, newLength);
  ContentHash sum;
  ContentHash old;
  ContentHash tail;
  std::uint64_t offset = 0;
  auto put = [&](std::string_view bytes) {
    sum.add(bytes);
    const IoStatus written = journal->writeAt(offset, bytes);
    offset += bytes.size();
    return written;
  };
  // The old bytes, as they are under the lock, copied or hashed.
  std::string oldBytes;
  oldBytes.reserve(static_cast<std::size_t>(kept));
  std::uint64_t oldEnd = 0;
  status = readPieces(
      *record_, 0, UINT64_MAX,
      [&](std::uint64_t at, std::string_view part) {
        old.add(part);
        const std::size_t keep =
            at < kept ? static_cast<std::size_t>(std::min<std::uint64_t>(part.size(), kept - at))
                      : 0;
        oldBytes.append(part.substr(0, keep));
        tail.add(part.substr(keep));
      },
      oldEnd);
  if (!status.ok()) raiseFailureFor(status);
  // Changed by a program that takes no lock: what was compared is gone.
  if (oldBytes.size() != kept || old.value() != hash_) {
    raiseFailureFor(IoStatus::failed(FileOp::Create, EAGAIN));
  }
  const JournalHeader header =
      journalHeaderFor(info_, length_, tail.value(), newLength, ContentHash::of(content.bytes));
  const std::string headerLine = journalHeaderLine(header);
  for (const std::string_view bytes : {std::string_view(headerLine), std::string_view(oldBytes),
                                       std::string_view(content.bytes)}) {
    status = put(bytes);
    if (!status.ok()) break;
  }
  if (status.ok()) status = put(journalTrailer(sum.value()));
  if (status.ok()) status = journal->sync();
  if (!status.ok()) {
    if (noJournal(status)) return Written::NotThisWay;
    raiseFailureFor(status);
  }
  state_ = SaveState::Written;
  status = saveLock_.syncNames();
  if (!status.ok()) raiseFailureFor(status);
  // The journal is durable: the save is committed, and the journal stays
  // until the record holds the new content.
  guard.disarm();
  state_ = SaveState::Committed;

  enterStep(steps::SaveClose);
  // A full disk fails here, before the first byte of the record changes.
  status = record_->reserve(newLength);
  if (status.ok()) status = record_->writeAt(0, content.bytes);
  if (status.ok()) status = record_->truncate(newLength);
  if (status.ok()) status = record_->sync();
  if (!status.ok()) raiseFailureFor(status);
  state_ = SaveState::Durable;
  fs_.remove(journalName);
  saveLock_.syncNames();
  return Written::Done;
}

void RecordSave::writeInPlace(const EncodedRecord& content) {
  const std::uint64_t length = content.bytes.size();
  bool reserved = false;
  IoStatus status =
      passOn(content, [&](std::uint64_t offset, std::string_view bytes, std::size_t& written) {
        if (!reserved) {
          const IoStatus room = record_->reserve(length);
          if (!room.ok()) return room;
          reserved = true;
        }
        state_ = SaveState::Committed;
        return record_->writeAt(offset, bytes, written);
      });
  if (!status.ok()) raiseFailureFor(status);
  status = record_->truncate(length);
  if (!status.ok()) raiseFailureFor(status);
  status = record_->sync();
  if (!status.ok()) raiseFailureFor(status);
  state_ = SaveState::Durable;
}

}  // namespace qb
