// What saves leave beside the record, and what a run does when it finds
// it: journals of saves that were cut short, and the new files of saves
// whose writers died.  The rules are the decision table in recordsave.h.
//
//   .qbox11.qbl.<tag>.journal   a journal (<tag>: letters and digits)
//   .qbox11.qbl.journal         a journal of format 1, from earlier versions
//   .qbox11.qbl.<tag>.tmp       a new record being written (<tag>: letters,
//                               digits and dots)
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "record/filesystem.h"
#include "record/journalformat.h"
#include "record/loadedfile.h"

namespace qb {

// The names: a save's journal and new file beside the record at `recordPath`.
std::string journalPath(const std::string& recordPath, const std::string& tag);
std::string temporaryPath(const std::string& recordPath, const std::string& tag);
// Whether a name in the record's folder is one of them.
bool isJournalName(const std::string& name, const std::string& recordBase);
bool isTemporaryName(const std::string& name, const std::string& recordBase);

// The journals and new files beside the record, by path, in name order.
struct Beside {
  std::vector<std::string> journals;
  std::vector<std::string> temporaries;
};
Beside lookBeside(FileSystem& fs, const std::string& recordPath);

// The journals beside a record, settled by the decision table: one pass
// over them for each object.
class JournalSurvey {
 public:
  // For the record open as `record` (its facts from that file).  With
  // `lockHeld` the caller holds the record's lock (shared or exclusive),
  // so no save of it is live and every journal of it was left by a writer
  // that is gone; without (the file system has no locks, or the wait ran
  // out) nothing is removed or completed, and every journal of the record
  // counts as asking for completion.
  JournalSurvey(FileSystem& fs, OpenFile& record, bool lockHeld);

  // Settles what can be settled without writing the record: a journal
  // whose record already holds its new content, a stale one and one cut
  // short are removed where the folder allows it.  Returns true when a
  // journal remains that the record must be completed from.
  bool settleWithoutWriting(const Beside& beside);
  // Settles every journal, completing the record from one that asks for
  // it.  The record must be open read-write and, with `lockHeld`, locked
  // exclusively.
  // Raises the failure of a completion that fails; the journal then stays.
  void settle(const Beside& beside);
  // Marks the journals that ask for completion as unused: this reader may
  // not write the record, or could not lock it.
  void leaveTheRest();

  // The journals left as they are, for the welcome screen.
  UnusedJournals unused() const;

 private:
  void lookAtRecord();
  void look(const std::string& path, bool mayComplete);
  // Notes the journal at `path` as left unused, with the owner its name
  // has now (none when it is gone).
  void leaveUnused(const std::string& path);
  void completeFrom(OpenFile& journal, const JournalHeader& header);

  FileSystem& fs_;
  OpenFile& record_;
  bool lockHeld_;
  bool recordLooked_ = false;
  FileInfo recordInfo_;
  bool recordKnown_ = false;
  bool recordHasAcl_ = false;
  std::vector<std::string> pending_;                      // journals that ask for completion
  std::vector<std::pair<std::string, unsigned>> unused_;  // path and owner
};

// Removes the new files that saves of the running user left beside the
// record when their writers died: regular files with one link, owned by
// the running user (root included), that no live save holds locked.  Call
// it holding the save lock, or where the folder has none (a save locks its
// new file only just after making it); where files cannot be locked
// nothing is removed.
void removeOwnLeftovers(FileSystem& fs, const Beside& beside);

}  // namespace qb
