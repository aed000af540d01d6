#include "record/recordsave.h"

#include <algorithm>
#include <cerrno>

#include "console/steps.h"
#include "record/contenthash.h"
#include "record/format.h"
#include "record/forwardingfs.h"

namespace qb {

namespace {

constexpr std::size_t Chunk = 64 * 1024;

[[noreturn]] void fail(const IoStatus& status) { raiseFailure(failureFor(status)); }

// A file that is not one the save may write: nothing is written.
[[noreturn]] void refuse() { fail(IoStatus::failed(FileOp::WriteAccess, EPERM)); }

bool noRoom(const IoStatus& status) { return status.error == ENOSPC || status.error == EDQUOT; }

// A new file cannot be made beside the record, but the record itself may
// still be written in place.
bool noNewFile(const IoStatus& status) {
  return noRoom(status) || status.error == EACCES || status.error == EPERM;
}

// Removes a new file's name when the save leaves without it.
class NewFileGuard {
 public:
  NewFileGuard(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
  ~NewFileGuard() {
    if (armed_) fs_.remove(path_);
  }
  NewFileGuard(const NewFileGuard&) = delete;
  NewFileGuard& operator=(const NewFileGuard&) = delete;
  // The name stays: renamed into place, or needed after a failure.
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

RecordSave::RecordSave(FileSystem& fs, const std::string& path, const LoadedFile& loaded)
    : fs_(fs), path_(path), loaded_(loaded), saveLock_(FolderLock::take(fs, folderOf(path))) {
  // Another save in this folder that does not end within the wait.
  if (saveLock_.busy()) fail(IoStatus::failed(FileOp::Lock, EWOULDBLOCK));
  settleJournal(fs_, path_, true);
  removeLeftovers(fs_, path_);
  openRecord();
}

RecordSave::~RecordSave() = default;

void RecordSave::openRecord() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    record_.reset();
    FileInfo named;
    IoStatus status = fs_.status(path_, false, named);
    if (!status.ok()) {
      if (status.error == ENOENT) return;  // missing: the save makes it anew
      fail(status);
    }
    throughLink_ = named.kind == FileInfo::Kind::SymbolicLink;
    if (throughLink_) {
      // A regular file at the load is not followed through a link that
      // appeared since; a link must still lead to a file.
      if (loaded_.known && !loaded_.throughLink) refuse();
      status = fs_.status(path_, true, named);
      if (!status.ok()) {
        if (status.error == ENOENT) refuse();
        fail(status);
      }
    }
    if (named.kind != FileInfo::Kind::Regular) refuse();
    // A file marked read-only is refused even where the system would let
    // us write it anyway (as root).
    if ((named.mode & 0222) == 0) fail(IoStatus::failed(FileOp::WriteAccess, EACCES));
    OpenOptions options;
    options.access = OpenOptions::Access::ReadWrite;
    options.followLinks = throughLink_;
    status = fs_.open(path_, options, record_);
    if (!status.ok()) {
      if (status.error == ENOENT) continue;
      fail(status);
    }
    FileInfo opened;
    status = record_->info(opened);
    if (!status.ok()) fail(status);
    if (opened.kind != FileInfo::Kind::Regular) refuse();
    if (!opened.sameFileAs(named)) continue;
    status = waitForLock(fs_, *record_, LockKind::Exclusive);
    if (!status.ok() && !locksUnsupported(status)) fail(status);
    // A save that renamed its new file into place while we waited leaves
    // us holding the old one.
    FileInfo now;
    if (!fs_.status(path_, throughLink_, now).ok() || !now.sameFileAs(opened)) continue;
    status = record_->info(info_);
    if (!status.ok()) fail(status);
    hashContent();
    changed_ = loaded_.known && (loaded_.unsettled || !info_.sameFileAs(loaded_.info) ||
                                 length_ != loaded_.info.size || hash_ != loaded_.hash);
    return;
  }
  fail(IoStatus::failed(FileOp::Create, EAGAIN));  // it keeps being replaced
}

void RecordSave::hashContent() {
  ContentHash hash;
  // Left unset: the reads fill what is hashed.
  const std::unique_ptr<char[]> piece(new char[Chunk]);
  length_ = 0;
  for (;;) {
    std::size_t got = 0;
    const IoStatus status = record_->readAt(length_, piece.get(), Chunk, got);
    if (!status.ok()) fail(status);
    if (got == 0) break;
    hash.add(std::string_view(piece.get(), got));
    length_ += got;
  }
  hash_ = hash.value();
}

FileSystem& RecordSave::current() {
  if (!view_) {
    if (!record_) return fs_;
    view_ = std::make_unique<HeldFileView>(fs_, path_, *record_);
  }
  return *view_;
}

void RecordSave::write(const EncodedRecord& content) {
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
  for (int attempt = 0;; ++attempt) {
    tempPath = besidePath(path_, "." + baseOf(path_) + "." + fs_.uniqueTag() + ".tmp");
    OpenOptions options;
    options.access = OpenOptions::Access::CreateNew;
    options.followLinks = false;
    // A new record gets the usual permissions; a replacement its
    // predecessor's, once it is written.
    options.createMode = exists ? 0600 : 0666;
    const IoStatus status = fs_.open(tempPath, options, file);
    if (status.ok()) break;
    if (status.error == EEXIST && attempt < 10) continue;
    if (exists && noNewFile(status)) return Written::NotThisWay;
    fail(status);
  }
  NewFileGuard guard(fs_, tempPath);
  // Locked so that no cleanup takes it for a leftover; without locks the
  // save lock alone keeps cleanups away.
  file->tryLock(LockKind::Exclusive);
  if (exists) {
    FileInfo made;
    const bool groupDiffers = !file->info(made).ok() || made.group != info_.group;
    const bool root = fs_.saver().root();
    if (root && !file->changeOwner(info_.owner, info_.group).ok()) return Written::NotThisWay;
    // A group the saver may give (a setgid folder gives its own).
    if (!root && groupDiffers && !file->changeOwner(OpenFile::Unchanged, info_.group).ok()) {
      return Written::NotThisWay;
    }
    if (!file->changeMode(info_.mode).ok()) return Written::NotThisWay;
  }
  IoStatus status =
      passOn(content, [&](std::uint64_t offset, std::string_view bytes, std::size_t& written) {
        return file->writeAt(offset, bytes, written);
      });
  if (!status.ok()) {
    if (exists && noRoom(status)) return Written::NotThisWay;  // in place needs less room
    fail(status);
  }
  status = file->sync();
  if (!status.ok()) fail(status);
  status = fs_.rename(tempPath, path_);
  if (!status.ok()) fail(status);
  guard.disarm();
  // The new record is in place: what follows cannot take it back.
  saveLock_.syncNames();
  file->close();
  return Written::Done;
}

RecordSave::Written RecordSave::writeWithJournal(const EncodedRecord& content) {
  const std::string journalPath = journalPathFor(path_);
  std::unique_ptr<OpenFile> journal;
  OpenOptions options;
  options.access = OpenOptions::Access::CreateNew;
  options.followLinks = false;
  if (!fs_.open(journalPath, options, journal).ok()) return Written::NotThisWay;
  NewFileGuard guard(fs_, journalPath);
  journal->tryLock(LockKind::Exclusive);
  // Whoever may read the record may read the journal, to see it is locked.
  journal->changeMode((info_.mode & 0666) | 0600);

  const std::uint64_t newLength = content.bytes.size();
  const std::string header =
      journalHeader(info_, length_, hash_, newLength, ContentHash::of(content.bytes));
  ContentHash sum;
  sum.add(header);
  if (!journal->writeAt(0, header).ok()) return Written::NotThisWay;
  // The old content, as it is under the lock.
  ContentHash old;
  std::string piece(Chunk, '\0');
  std::uint64_t copied = 0;
  for (;;) {
    std::size_t got = 0;
    const IoStatus status = record_->readAt(copied, piece.data(), piece.size(), got);
    if (!status.ok()) fail(status);
    if (got == 0) break;
    const std::string_view part(piece.data(), got);
    old.add(part);
    sum.add(part);
    if (!journal->writeAt(header.size() + copied, part).ok()) return Written::NotThisWay;
    copied += got;
  }
  // Changed by a program that takes no lock: what was checked is gone.
  if (copied != length_ || old.value() != hash_) fail(IoStatus::failed(FileOp::Create, EAGAIN));
  const std::uint64_t base = header.size() + length_;
  IoStatus status =
      passOn(content, [&](std::uint64_t offset, std::string_view bytes, std::size_t& written) {
        sum.add(bytes);
        return journal->writeAt(base + offset, bytes, written);
      });
  if (!status.ok() || !journal->writeAt(base + newLength, journalTrailer(sum.value())).ok() ||
      !journal->sync().ok()) {
    return Written::NotThisWay;
  }
  saveLock_.syncNames();

  // Into place.  A full disk fails here, before the first byte changes.
  status = record_->reserve(newLength);
  if (!status.ok()) fail(status);
  guard.disarm();  // from here on the journal holds the only whole copy until the end
  for (std::uint64_t offset = 0; offset < newLength; offset += Chunk) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, newLength - offset));
    status = record_->writeAt(offset, std::string_view(content.bytes).substr(offset, n));
    if (!status.ok()) fail(status);
  }
  status = record_->truncate(newLength);
  if (!status.ok()) fail(status);
  status = record_->sync();
  if (!status.ok()) fail(status);
  // The new record is durably in place: the rest cannot take it back.
  fs_.remove(journalPath);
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
        return record_->writeAt(offset, bytes, written);
      });
  if (!status.ok()) fail(status);
  status = record_->truncate(length);
  if (!status.ok()) fail(status);
  status = record_->sync();
  if (!status.ok()) fail(status);
}

}  // namespace qb
