// The save of the record file: how it keeps every name and the file's
// identity, lets every reader see the old record or the new one, and lets
// no file that another user left in the folder decide what it writes.
//
// FILES (leftovers.h has their names)
//
//   qbox11.qbl                 the record: a regular file, or a link to one
//   .qbox11.qbl.<tag>.tmp      the new record of a save, before its rename
//   .qbox11.qbl.<tag>.journal  the journal of a save that writes in place,
//                              its tag the save's own (journalformat.h)
//   .qbox11.qbl.journal        a journal of format 1, from earlier versions
//
// LOCKS (flock, tried without blocking until the operation's Deadline)
//
//   save lock    exclusive on the folder, held by a save from start to end:
//                two saves in one folder take turns (also where the record
//                is missing), and cleanups keep away from new files
//   record lock  on the record's file: exclusive while a save holds it,
//                shared while a reader reads it
//   own lock     exclusive on a save's new file or journal while it lives
//
// All waits of one operation (a load, a listing's reading, one attempt of
// a save) share one Deadline of LockWaitMs.  When the save lock or the
// record lock stays busy past it, a run whose keys come from a terminal
// asks whether to try again (a new attempt, a new deadline) or give up
// (the failure report); any other run gives up.
//
// STATES OF A SAVE (SaveState); each holds what the one before it held
//
//   NothingHeld     nothing; termination signals are held off from here
//                   until the save returns or fails (DeferTermination),
//                   but not while the user is asked to try again
//   SaveLockHeld    the save lock (none where the folder has no locks)
//   RecordCompared  the record open read-write and locked exclusively, the
//                   journals beside it settled (the decision table below),
//                   this user's dead new files removed, its content hashed
//                   and compared with what the load saw; a record that
//                   changed is read again through the same descriptor and
//                   merged by the caller.  (A missing record: none of it.)
//   Written         the new content whole in the way's first file
//   Committed       the way's point of no return: from here on a failure
//                   is still reported at its step, but what was committed
//                   stays, and the record is (or will be) the new one
//   Durable         the new record durably in place; what follows (the
//                   journal's removal, the folder's sync) is not reported
//
// THE THREE WAYS AND THEIR POINTS OF NO RETURN
//
//   Rename   Where nothing is lost by it: a missing record, or a regular
//            file (not a link) with one link, the saver's own (or the saver
//            is root, who gives the new file the old owner), without an
//            access control list or extended attributes.  The new file is
//            made (O_EXCL, O_NOFOLLOW, 0600; 0666 less the umask for a
//            missing record), locked, given the record's owner and group
//            and copyModeFor() it, written, given the record's mode, synced
//            (Written), renamed over the record (Committed), the folder
//            synced (Durable).
//   Journal  Any other record.  The journal is made (O_EXCL, O_NOFOLLOW,
//            0600), locked, given copyModeFor() the record (trust.h),
//            written and synced (Written), the folder synced (Committed:
//            the journal is durable); then the record's room is reserved,
//            the record written, cut to its length and synced (Durable),
//            and the journal removed.  The record keeps its inode, links,
//            owner, group, mode and attributes.
//   InPlace  Where no journal can be made.  The record's room is reserved,
//            the record written (Committed at its first byte), cut and
//            synced (Durable).  The only way that a crash can leave in a
//            damaged state: old and new bytes mixed, and nothing to tell.
//
// FALLBACKS
//
//   Rename to Journal  the new file cannot be made for want of room,
//                      inodes or write permission (ENOSPC, EDQUOT, EACCES,
//                      EPERM), cannot be given the record's owner, group or
//                      mode, or runs out of room while it is written
//   Journal to InPlace the journal cannot be made or written for want of
//                      room, inodes or write permission (ENOSPC, EDQUOT,
//                      EACCES, EPERM, EROFS); what was written is removed.
//                      Any other error on the journal fails the save at 370
//                      with nothing written.
//
// STEPS: 370 up to the writing of the content.  The content goes to the
// way's first file in one write, and a failure shows the step of the
// 512-byte pass of the write buffer that held the first byte that did not
// reach the file (passOn): 370, 380 or 390.  Writing the journal fails at
// 370; putting its content in place is step 390.
//
// A READER THAT FINDS A JOURNAL (JournalSurvey, leftovers.h)
//
// The load, the listing's reading and the save look at every journal
// beside the record while they hold the record's lock, and never wait for
// a journal itself.  The journal is opened read-only with O_NOFOLLOW and
// judged by fstat on its descriptor and the record's:
//
//   journal                     trusted  whole    record holds  done
//   not a regular file with     -        -        -             left, line
//     one link; unreadable
//   any                         no       -        -             left, line
//   not of either format, or    yes      -        -             left, line
//     longer than it says
//   cut short, unlocked         yes      no       -             removed*
//   cut short, locked           yes      no       -             left
//   of another file             yes      yes      -             left, line
//   of the record               yes      yes      new content   removed*
//   of the record               yes      yes      old or a mix  completed,
//                                                               removed*
//   of the record               yes      yes      anything else removed*
//                                                  (stale)
//
//   trusted: everyone who could have written it could have written the
//            record (trust.h)
//   line:    the welcome screen names the first such journal and its owner
//   removed*: where the folder allows it; a journal the folder keeps (an
//            other user's, in a sticky folder) is left without a line, as
//            it asks for nothing while the record holds its new content or
//            other content
//   completed: through the record opened read-write and locked
//            exclusively, its facts taken again from that descriptor; a
//            reader that may not write the record leaves the journal, with
//            a line; a completion that fails fails the reading (the load's
//            notice, the listing's report at 512, the save's at 370), and
//            the journal stays for the next one.  Where the file system
//            has no locks a live save cannot be told from a dead one: a
//            reader waits, until the deadline, for the record's journals to
//            go, and leaves those that stay, with a line.
//
// INVARIANTS
//
//   1. The record is never written in place before its journal is whole
//      and durable (Journal way).
//   2. No file that another user could have written decides what this run
//      writes: a journal is used only when trusted, judged by fstat on the
//      descriptors that are read and written; the record is opened first,
//      checked, then written through the same descriptor.
//   3. A journal of the record is made, written and removed only while
//      its writer holds the record lock; once that lock is let go (the save
//      ended, failed past its commit, or died) the journal is the next
//      reader's to settle.  So a reader that holds the record lock never
//      meets a journal that a live save is still working on.
//   4. Nothing a save writes may be read by anyone who may not read the
//      record; a journal is never writable by group or others.
//   5. A run removes only the new files of its own user that no live save
//      holds, and trusted journals that are cut short, completed or stale.
//   6. All waits of an operation end at one deadline; nothing is held, and
//      no signal held off, while the program waits for the user.
//   7. A failure before Committed leaves the record as it was and removes
//      what the save made; from Committed on, the journal stays until the
//      record holds the new content.
//   8. Every reader sees the old record or the new one: it reads under the
//      shared record lock, the rename replaces the name at once, and a
//      record written in place is completed before anyone reads it.
//   9. A journal holds at most its header, the new content's length of old
//      bytes, the new content and its trailer: twice the new record.
//
// LIMITS: the trust rule protects what the folder protects.  In a folder
// that others may write without the sticky bit, they can replace the record
// itself, or its name.  A folder that cannot be opened cannot be synced: a
// power loss may then lose a journal's name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/text.h"
#include "record/filesystem.h"
#include "record/loadedfile.h"
#include "record/locks.h"
#include "record/record.h"
#include "record/recordcodec.h"

namespace qb {

enum class SaveState { NothingHeld, SaveLockHeld, RecordCompared, Written, Committed, Durable };

// What a save did, for the line the driver prints about it.
struct SaveOutcome {
  enum class Kind {
    Saved,          // as asked, and nothing to say
    Merged,         // the file had changed since the load; its names were kept
    NamesDoNotFit,  // it had changed, and the merge would pass 3000 names: nothing written
  };
  Kind kind = Kind::Saved;
  int namesOver = 0;  // for NamesDoNotFit: how many names do not fit
};

// Passes the whole content on to `write` (offset, bytes, written) in one
// call, but shows its steps as if it went out 512 bytes at a time: the
// write is made at the step of the first pass, a failure is left at the
// step of the pass holding the first byte that did not reach the file, and
// a success at the close's step.
IoStatus passOn(
    const EncodedRecord& content,
    const std::function<IoStatus(std::uint64_t, std::string_view, std::size_t&)>& write);

// The names of the record file as it is now and the names typed in this
// run, in byte order, each once.
std::vector<Text> mergeNames(const Record& onDisk, const std::vector<Text>& typed);

// One attempt of a save, from NothingHeld to Durable.  Failures are
// raised at the current step.
class RecordSave {
 public:
  // Takes the locks and compares (up to RecordCompared).  Raises a failure
  // for a file that may not be written (read-only, or a device, folder, or
  // a symbolic link that appeared since the load or no longer leads to a
  // file), for one that cannot be read, and for a journal that cannot be
  // completed.  When a lock stays busy past the deadline the save is
  // busy() instead, holding nothing.
  RecordSave(FileSystem& fs, const std::string& path, const LoadedFile& loaded);
  ~RecordSave();
  RecordSave(const RecordSave&) = delete;
  RecordSave& operator=(const RecordSave&) = delete;

  bool busy() const { return busy_; }
  // Whether the file is no longer what was loaded: it must be read again
  // (readCurrent) and merged.
  bool changed() const { return changed_; }
  // Reads the record as the file holds it now, under the save's lock.
  void readCurrent(Record& onDisk);
  // Writes the new content one of the three ways, up to Durable.
  void write(const EncodedRecord& content);

 private:
  enum class Written { Done, NotThisWay };

  void openRecord();
  void hashContent();
  bool renameKeepsEverything();
  Written writeByRename(const EncodedRecord& content);
  Written writeWithJournal(const EncodedRecord& content);
  void writeInPlace(const EncodedRecord& content);

  FileSystem& fs_;
  std::string path_;
  LoadedFile loaded_;
  Deadline deadline_;  // for every wait of this attempt
  FolderLock saveLock_;
  std::unique_ptr<OpenFile> record_;  // open read-write and locked; none when missing
  FileInfo info_;                     // of record_, once it is locked
  bool recordLocked_ = false;         // false where the file system has no locks
  bool throughLink_ = false;
  std::uint64_t length_ = 0;  // of the content now
  std::uint64_t hash_ = 0;
  bool changed_ = false;
  bool busy_ = false;
  SaveState state_ = SaveState::NothingHeld;
};

}  // namespace qb
