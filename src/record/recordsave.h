// How the record file is saved so that no name is lost, the file keeps
// what identifies it, and every reader sees the old record or the new one.
//
// Under the save lock (journal.h) the save first settles what an
// interrupted save left, then looks at the file as it is now and compares
// it with what was loaded (LoadedFile): a file that changed is read again
// and merged by the caller.  The new content then goes one of three ways:
//
// 1. Replaced by renaming, where nothing is lost by it: a regular file
//    that is not a symbolic link, with one link, the saver's own (or the
//    saver is root, who gives the new file the old owner), without an
//    access control list or extended attributes, in a folder the saver can
//    write.  A new file beside it, ".qbox11.qbl.<tag>.tmp", locked by its
//    writer, is written, made durable and renamed over the record.
// 2. Otherwise written in place after a journal: the journal is written
//    and made durable with its folder, the record's new length reserved
//    (so a full disk fails before its first byte changes), the record
//    written, cut to its length and made durable, the journal removed.
//    The file keeps its inode, links, owner, group, mode and attributes.
// 3. Where no journal can be made (the folder cannot be written, no room
//    or no inode is left) or a new file found no room: in place after the
//    reservation, with no journal.  This is the only way that a crash in
//    the middle can leave the record cut short.
//
// The bytes go to the first file the save writes (the new file, the
// journal, or the record itself in the third way) in one write, and a
// failure shows the step at which the 512-byte pass of the write buffer
// holding the first byte that did not reach the file would have been
// passed on, so it shows 370, 380 or 390 as it always has; putting the
// content in place is step 390.  Failures are raised at the current step;
// a failure after the new record is durably in place is not reported.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "console/text.h"
#include "record/filesystem.h"
#include "record/journal.h"
#include "record/loadedfile.h"
#include "record/record.h"

namespace qb {

// The whole content of a record file, and where its names begin.
struct EncodedRecord {
  std::string bytes;
  std::size_t namesStart = 0;
};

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

// One save of the record file, from taking its locks to releasing them.
class RecordSave {
 public:
  // Takes the locks, settles leftovers, and looks at the file.  Raises a
  // failure for a file that may not be written (read-only, or a device,
  // folder, or a symbolic link that appeared since the load or no longer
  // leads to a file) and for a file that cannot be read.
  RecordSave(FileSystem& fs, const std::string& path, const LoadedFile& loaded);
  ~RecordSave();
  RecordSave(const RecordSave&) = delete;
  RecordSave& operator=(const RecordSave&) = delete;

  // Whether the file is no longer what was loaded: it must be read again
  // (through current()) and merged.
  bool changed() const { return changed_; }
  // A view of the file system in which the record reads as the file holds
  // it now, under the save's lock.
  FileSystem& current();
  // Writes the new content one of the three ways.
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
  FolderLock saveLock_;
  std::unique_ptr<OpenFile> record_;  // open read-write and locked; none when missing
  FileInfo info_;
  bool throughLink_ = false;
  std::uint64_t length_ = 0;  // of the content now
  std::uint64_t hash_ = 0;
  bool changed_ = false;
  std::unique_ptr<FileSystem> view_;
};

}  // namespace qb
