// A file system held in memory: one folder whose names lead to files, each
// with its inode, owner, group, mode, links, extended attributes and locks;
// the permission rules of a POSIX system for the saver (read and write by
// class, a folder's write permission, its sticky and setgid bits) and a
// user and group database; faults that tests can arrange; and a crash model.
//
// The crash model keeps, beside what every reader sees, what the disk holds
// durably: a file's bytes once it was synced, the folder's names once the
// folder was synced (names and files that tests make directly count as
// durable).  A crash at a chosen change (`crashAt`) stops the world there:
// a write is cut off half way, and nothing after it takes effect, whatever
// the code goes on to do, until restart() brings the file system back as a
// killed process leaves it (everything written stays, locks are released),
// as a power loss does (only what was synced stays), or as a power loss
// after the system had written the files' bytes back on its own (their
// bytes stay, the folder's unsynced names do not).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "record/filesystem.h"

namespace qb::test {

class MemoryFileSystem : public FileSystem {
 public:
  // One file (inode).
  struct Node {
    FileInfo::Kind kind = FileInfo::Kind::Regular;
    std::string data;     // what readers see
    std::string durable;  // what a power loss leaves
    bool dirty = false;   // written since the last sync
    std::string target;   // of a symbolic link
    unsigned owner = 1000;
    unsigned group = 1000;
    unsigned mode = 0644;
    std::set<std::string> attributes;  // extended attributes, an ACL among them
    std::int64_t modified = 0;
    const void* exclusive = nullptr;  // the open file holding it exclusively
    std::set<const void*> shared;
    int opened = 0;
  };

  // One operation on the file system, as the log shows it.
  struct Operation {
    enum class Kind {
      Status,
      OpenForReading,
      Open,
      Create,
      OpenFolder,
      Info,
      Read,
      Write,
      Truncate,
      Reserve,
      Sync,
      SyncFolder,
      Lock,
      ChangeOwner,
      ChangeMode,
      Rename,
      Remove,
      List,
    };
    Kind kind;
    std::string path;
    bool changes() const;  // whether it can change what is on the disk
  };

  // The regular files by name, as tests set and read them: files[name] is
  // the content of the file the name leads to (a link is followed), made
  // empty when missing; clear() removes every name.
  class Files {
   public:
    explicit Files(MemoryFileSystem& fs) : fs_(fs) {}
    std::string& operator[](const std::string& name);
    void clear();
    bool contains(const std::string& name) const;

   private:
    MemoryFileSystem& fs_;
  };

  MemoryFileSystem();
  ~MemoryFileSystem() override;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  Files files{*this};

  // Faults (errno values; 0 means none).
  int openReadError = 0;      // every opening of a file to read it fails
  int readError = 0;          // every read fails
  int beginReplaceError = 0;  // making a new file in the folder fails
  bool readOnly = false;      // existing files may not be opened for writing
  int writeError = 0;         // a write or reservation taking a file past `writeLimit` bytes fails
  std::size_t writeLimit = 0;
  int commitError = 0;         // making a file durable fails
  bool folderWritable = true;  // false: no name can be made, renamed or removed (EACCES)
  std::size_t diskSize = 0;    // room for the bytes of all files; 0: no limit (ENOSPC)
  std::size_t inodeLimit = 0;  // files there may be; 0: no limit (ENOSPC)
  bool locksSupported = true;  // false: every lock fails with ENOLCK
  std::function<int(const Operation&)> fault;  // an errno for an operation, or 0
  // Called before every operation (a test can act as another process).
  std::function<void(const Operation&)> beforeOperation;
  std::function<void()> onPause;

  // The saver, and its supplementary groups.
  unsigned user = 1000;
  unsigned group = 1000;
  std::set<unsigned> groups;
  // The user and group database: each known user's groups (the primary one
  // included; an unknown user's lookup fails), and login names.
  std::map<unsigned, std::set<unsigned>> groupsOf = {{0, {0}}, {1000, {1000}}};
  std::map<unsigned, std::string> userNames = {{0, "root"}, {1000, "alice"}};
  // The folder itself: owner 1000, group 1000, mode 0755 to begin with.
  Node& folder() { return nodes_.at(FolderId); }

  // The crash: the change with this number (from 1) is the last, and cut
  // short (0: none).
  std::size_t crashAt = 0;
  enum class Crash { Kill, PowerLoss, PowerLossAfterWriteBack };
  void restart(Crash crash);
  bool crashed() const { return dead_; }

  // What was asked of it.
  std::vector<Operation> log;
  std::size_t changes = 0;              // operations that can change the disk
  std::size_t writes = 0;               // writes of bytes
  std::size_t commits = 0;              // new contents put in place (renamed or synced in place)
  std::size_t pendingReplacements = 0;  // new files open, neither renamed into place nor dropped
  std::size_t pauses = 0;

  // Arranging files.
  void link(const std::string& existing, const std::string& name);
  void symlink(const std::string& target, const std::string& name);
  void makeSpecial(const std::string& name);  // a device or a FIFO
  // The file a name leads to (links followed when `follow`); it must exist.
  Node& node(const std::string& name, bool follow = true);
  FileInfo infoOf(const std::string& name, bool follow = true);
  bool exists(const std::string& name) const { return names_.count(name) != 0; }
  // The names in the folder, sorted.
  std::vector<std::string> names() const;

  IoStatus status(const std::string& path, bool followLinks, FileInfo& info) override;
  IoStatus open(const std::string& path, const OpenOptions& options,
                std::unique_ptr<OpenFile>& file) override;
  IoStatus accessToWrite(const std::string& path) override;
  IoStatus openFolder(const std::string& path, std::unique_ptr<OpenFile>& folder) override;
  IoStatus rename(const std::string& from, const std::string& to) override;
  IoStatus remove(const std::string& path) override;
  IoStatus list(const std::string& folder, std::vector<std::string>& names) override;
  Saver saver() override { return {user, group}; }
  std::optional<bool> memberOf(unsigned user, unsigned group) override;
  std::string userName(unsigned user) override;
  std::string uniqueTag() override { return "t" + std::to_string(++tags_); }
  // 10 ms a pause.
  std::int64_t steadyMs() override { return steady_; }
  void pause() override;

 private:
  friend class MemoryOpenFile;
  static constexpr int FolderId = 0;

  // Starts an operation: its fault, or the crash.  `cutShort` is set for
  // the change that is the crash itself.
  IoStatus begin(Operation::Kind kind, const std::string& path, FileOp op,
                 bool* cutShort = nullptr);
  // The node a name leads to, or an error (ENOENT, ELOOP).
  int lookUp(const std::string& name, bool follow, int& error) const;
  int makeNode(Node node);
  FileInfo infoOfNode(int id) const;
  std::size_t used() const;
  bool live(int id) const;
  // Whether the saver's class may read (04) or write (02) the node.
  bool allows(const Node& n, unsigned bit) const;
  // 0, or why the saver may not make, remove or replace a name that leads
  // to the node (none: a new name).
  int refusesName(const Node* n) const;

  std::map<int, Node> nodes_;
  std::map<std::string, int> names_;
  std::map<std::string, int> durableNames_;
  int nextId_ = 1;
  std::int64_t clock_ = 0;
  int tags_ = 0;
  std::int64_t steady_ = 0;
  bool dead_ = false;
  int generation_ = 0;  // open files of an earlier generation died in a crash
};

}  // namespace qb::test
