#include "record/recordfile.h"

#include <cerrno>

#include "console/failure.h"
#include "console/signals.h"
#include "console/steps.h"
#include "record/leftovers.h"
#include "record/locks.h"
#include "record/recordcodec.h"

namespace qb {

namespace {

// Times the record is opened again within one reading: after it was
// completed from a journal, or because a save put a new file in place
// while the reading waited for the lock.
constexpr int ReadRounds = 5;

std::unique_ptr<OpenFile> openToRead(FileSystem& fs, const std::string& path) {
  std::unique_ptr<OpenFile> file;
  const IoStatus opened = fs.open(path, OpenOptions{}, file);
  if (!opened.ok()) raiseFailureFor(opened);
  return file;
}

bool nameLeadsTo(FileSystem& fs, const std::string& path, const FileInfo& info) {
  FileInfo named;
  return fs.status(path, true, named).ok() && named.sameFileAs(info);
}

// Opens the record read-write, locks it exclusively and settles its
// journals, completing it from one that asks for it.  False when this
// reader cannot: it may not write the record, or the lock stays busy past
// the deadline.
bool completeRecord(FileSystem& fs, const std::string& path, Deadline& deadline) {
  std::unique_ptr<OpenFile> file;
  OpenOptions options;
  options.access = OpenOptions::Access::ReadWrite;
  if (!fs.open(path, options, file).ok()) return false;
  if (!waitForLock(*file, LockKind::Exclusive, deadline).ok()) return false;
  JournalSurvey survey(fs, *file, true);
  survey.settle(lookBeside(fs, path));
  return true;
}

// The journals of the record, looked at with its lock held where there is
// one.  Where the file system has no locks, a live save cannot be told
// from a dead one: its journals are given until the deadline to go.
std::unique_ptr<JournalSurvey> survey(FileSystem& fs, const std::string& path, OpenFile& file,
                                      const IoStatus& locked, Deadline& deadline, Beside& beside,
                                      bool& pending) {
  for (;;) {
    beside = lookBeside(fs, path);
    auto found = std::make_unique<JournalSurvey>(fs, file, locked.ok());
    pending = found->settleWithoutWriting(beside);
    if (!pending || locked.ok() || !locksUnsupported(locked) || !deadline.pause()) return found;
  }
}

}  // namespace

void readRecord(FileSystem& fs, const std::string& path, Record& record, LoadedFile* loaded) {
  Deadline deadline(fs);
  bool mayComplete = true;
  for (int round = 1;; ++round) {
    std::unique_ptr<OpenFile> file = openToRead(fs, path);
    const IoStatus locked = waitForLock(*file, LockKind::Shared, deadline);
    FileInfo before;
    const IoStatus looked = file->info(before);
    if (!looked.ok()) raiseFailureFor(looked);
    const bool lastRound = round == ReadRounds;
    if (locked.ok() && !lastRound && !nameLeadsTo(fs, path, before)) continue;
    Beside beside;
    bool pending = false;
    const std::unique_ptr<JournalSurvey> journals =
        survey(fs, path, *file, locked, deadline, beside, pending);
    if (pending && locked.ok() && mayComplete && !lastRound) {
      file.reset();  // the shared lock goes, for the exclusive one
      mayComplete = completeRecord(fs, path, deadline);
      continue;
    }
    journals->leaveTheRest();
    if (loaded != nullptr) {
      const FolderLock saveLock = FolderLock::tryTake(fs, folderOf(path));
      if (!saveLock.busy()) removeOwnLeftovers(fs, beside);
    }
    const ReadBytes read = readRecordFrom(*file, record, loaded != nullptr);
    if (loaded != nullptr) {
      FileInfo after;
      FileInfo named;
      *loaded = LoadedFile{};
      loaded->known = true;
      loaded->throughLink =
          fs.status(path, false, named).ok() && named.kind == FileInfo::Kind::SymbolicLink;
      loaded->info = before;
      loaded->hash = read.hash;
      // The bytes hashed are the file's when it did not change meanwhile.
      loaded->unsettled = !file->info(after).ok() || !read.toTheEnd || read.length != after.size ||
                          after.size != before.size || after.modifiedNs != before.modifiedNs;
      loaded->unused = journals->unused();
      const int refused = fs.accessToWrite(path).error;
      loaded->cannotBeSaved =
          (before.mode & 0222) == 0 || refused == EACCES || refused == EPERM || refused == EROFS;
    }
    const IoStatus closed = file->close();
    if (!closed.ok()) raiseFailureFor(IoStatus::failed(FileOp::Read, closed.error));
    return;
  }
}

void loadRecord(Console& console, FileSystem& fs, Record& record) {
  enterStep(steps::Load);
  try {
    readRecord(fs, RecordFileName, record, &record.loaded);
    return;
  } catch (const Failure&) {
    // The guard: whatever went wrong, the notice, a reply, and a new start.
  }
  console.newLine();
  record.answer = console.inputString("Fatal error in data entry.  Hit <Enter> ");
  throw RestartRun{};
}

namespace {

// Whether the user, asked, wants the save tried again.  Only keys from a
// terminal are asked: a script's next line is not an answer.
bool askToTryAgain(Console* console) {
  if (console == nullptr || !console->keysFromTerminal()) return false;
  console->newLine();
  const Text reply = console->inputString(
      std::string(RecordFileName) +
      " is in use by another program.  Hit <Enter> to try again, or Q to give up: ");
  return upperCase(reply) != "Q";
}

SaveOutcome write(RecordSave& save, const Record& record, const std::vector<Text>& typed) {
  if (!save.changed()) {
    save.write(encodeRecord(record));
    return {};
  }
  // Changed since the load: its names, read by the same reader as the
  // load, and this run's.  A file that does not read fails here, at 370,
  // with nothing written.
  Record onDisk;
  save.readCurrent(onDisk);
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

}  // namespace

SaveOutcome saveRecord(FileSystem& fs, const Record& record, const std::vector<Text>& typed,
                       Console* console) {
  for (;;) {
    {
      // A termination signal waits until the attempt has finished or failed.
      DeferTermination defer;
      enterStep(steps::SaveOpen);
      RecordSave save(fs, RecordFileName, record.loaded);
      if (!save.busy()) return write(save, record, typed);
    }
    // Nothing is held while the user is asked.
    if (!askToTryAgain(console)) {
      enterStep(steps::SaveOpen);
      raiseFailureFor(IoStatus::failed(FileOp::Lock, EWOULDBLOCK));
    }
  }
}

}  // namespace qb
