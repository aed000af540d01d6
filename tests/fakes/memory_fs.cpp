#include "fakes/memory_fs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace qb::test {

using Kind = MemoryFileSystem::Operation::Kind;

// Decides which steps advance the counter that crashAt is compared with. The syncs are included,
// so that a crash can fall just before one. A new kind counts as harmless until it is listed here.
bool MemoryFileSystem::Operation::changes() const {
  switch (kind) {
    case Kind::Create:
    case Kind::Write:
    case Kind::Truncate:
    case Kind::Reserve:
    case Kind::Sync:
    case Kind::SyncFolder:
    case Kind::ChangeOwner:
    case Kind::ChangeMode:
    case Kind::Rename:
    case Kind::Remove: return true;
    default: return false;
  }
}

// A file or the folder, open.
class MemoryOpenFile : public OpenFile {
 public:
  MemoryOpenFile(MemoryFileSystem& fs, int id, OpenOptions::Access access)
      : fs_(fs), id_(id), access_(access), generation_(fs.generation_) {
    // Keeps a node without a name counted as used space for as long as it is open; see live().
    ++fs_.nodes_.at(id_).opened;
    // Counts new files whose handle is still open; release() takes it back.
    if (access_ == OpenOptions::Access::CreateNew) ++fs_.pendingReplacements;
  }
  ~MemoryOpenFile() override { release(); }

  IoStatus info(FileInfo& info) override {
    const IoStatus status = start(Kind::Info, FileOp::Read);
    if (status.ok()) info = fs_.infoOfNode(id_);
    return status;
  }

  IoStatus readAt(std::uint64_t offset, char* buffer, std::size_t n, std::size_t& got) override {
    IoStatus status = start(Kind::Read, FileOp::Read);
    // Looked up at each read, so a test can make an already open file start to fail.
    if (status.ok() && fs_.readError != 0) status = IoStatus::failed(FileOp::Read, fs_.readError);
    if (!status.ok()) return status;
    const std::string& data = node().data;
    // The comparison comes first because the sizes are unsigned: an offset past the end would make
    // the subtraction wrap round.
    got = offset >= data.size() ? 0 : std::min<std::size_t>(n, data.size() - offset);
    if (got > 0) std::memcpy(buffer, data.data() + offset, got);
    return IoStatus::success();
  }

  using OpenFile::writeAt;
  // As a disk does: the bytes that fit under the limits are written, and
  // the write fails at the first that does not.
  IoStatus writeAt(std::uint64_t offset, std::string_view bytes, std::size_t& written) override {
    written = 0;
    bool cutShort = false;
    IoStatus status = start(Kind::Write, FileOp::Write, &cutShort);
    if (!status.ok()) return status;
    ++fs_.writes;
    if (cutShort) bytes = bytes.substr(0, bytes.size() / 2);
    const std::size_t fits = fitting(offset, bytes.size());
    if (fits < bytes.size()) status = room(offset + fits + 1, FileOp::Write);
    bytes = bytes.substr(0, fits);
    if (!bytes.empty()) {
      willChange();
      std::string& data = node().data;
      if (data.size() < offset + bytes.size()) data.resize(offset + bytes.size(), '\0');
      data.replace(offset, bytes.size(), bytes);
      touch();
    }
    written = bytes.size();
    if (!status.ok()) return status;
    if (cutShort) {
      fs_.dead_ = true;
      return IoStatus::failed(FileOp::Write, EIO);
    }
    return IoStatus::success();
  }

  IoStatus truncate(std::uint64_t length) override {
    const IoStatus status = start(Kind::Truncate, FileOp::Commit);
    if (!status.ok()) return status;
    willChange();
    node().data.resize(length, '\0');
    touch();
    return IoStatus::success();
  }

  IoStatus reserve(std::uint64_t length) override {
    IoStatus status = start(Kind::Reserve, FileOp::Write);
    if (status.ok()) status = room(length, FileOp::Write);
    if (!status.ok()) return status;
    if (node().data.size() < length) {
      willChange();
      node().data.resize(length, '\0');
      touch();
    }
    return IoStatus::success();
  }

  // Syncing the folder secures the names, syncing a file secures its contents. A newly created
  // file needs both, or a power loss takes away its name or its data.
  IoStatus sync() override {
    const bool folder = id_ == MemoryFileSystem::FolderId;
    IoStatus status = start(folder ? Kind::SyncFolder : Kind::Sync, FileOp::Commit);
    if (status.ok() && !folder && fs_.commitError != 0) {
      status = IoStatus::failed(FileOp::Commit, fs_.commitError);
    }
    if (!status.ok()) return status;
    if (folder) {
      fs_.durableNames_ = fs_.names_;
    } else {
      node().durable = node().data;
      node().dirty = false;
      // Counts saves made in place. A save through a new file is counted by rename() instead, so
      // its sync is left out here.
      if (access_ == OpenOptions::Access::ReadWrite) ++fs_.commits;
    }
    return IoStatus::success();
  }

  IoStatus tryLock(LockKind kind) override {
    const IoStatus status = start(Kind::Lock, FileOp::Lock);
    if (!status.ok()) return status;
    if (!fs_.locksSupported) return IoStatus::failed(FileOp::Lock, ENOLCK);
    MemoryFileSystem::Node& n = node();
    // This handle's own share does not stand in its way: one sharer that is this handle gives 1 >
    // 1, false, while a second sharer gives 2 > 1, true.
    const bool othersShare = n.shared.size() > (n.shared.count(this) != 0 ? 1U : 0U);
    const bool otherHolds = n.exclusive != nullptr && n.exclusive != this;
    if (otherHolds || (kind == LockKind::Exclusive && othersShare)) {
      return IoStatus::failed(FileOp::Lock, EWOULDBLOCK);
    }
    // The old lock goes only after the conflict check, so a refused change from shared to
    // exclusive leaves the shared lock in place. Locks belong to the handle: two handles in one
    // process can block each other.
    n.shared.erase(this);
    if (n.exclusive == this) n.exclusive = nullptr;
    if (kind == LockKind::Exclusive) {
      n.exclusive = this;
    } else {
      n.shared.insert(this);
    }
    return IoStatus::success();
  }

  IoStatus changeOwner(unsigned owner, unsigned group) override {
    const IoStatus status = start(Kind::ChangeOwner, FileOp::Create);
    if (!status.ok()) return status;
    MemoryFileSystem::Node& n = node();
    const bool root = fs_.user == 0;
    const unsigned newOwner = owner == Unchanged ? n.owner : owner;
    const unsigned newGroup = group == Unchanged ? n.group : group;
    // Only root gives a file away; an owner may give it one of its groups.
    if (!root &&
        (newOwner != n.owner || n.owner != fs_.user ||
         (newGroup != n.group && newGroup != fs_.group && fs_.groups.count(newGroup) == 0))) {
      return IoStatus::failed(FileOp::Create, EPERM);
    }
    n.owner = newOwner;
    n.group = newGroup;
    return IoStatus::success();
  }

  IoStatus changeMode(unsigned mode) override {
    const IoStatus status = start(Kind::ChangeMode, FileOp::Create);
    if (!status.ok()) return status;
    if (fs_.user != 0 && node().owner != fs_.user) return IoStatus::failed(FileOp::Create, EPERM);
    // Keeps the permission, set-id and sticky bits and drops any file type bits.
    node().mode = mode & 07777;
    return IoStatus::success();
  }

  bool hasExtendedAttributes() override { return !node().attributes.empty(); }
  bool hasAccessControlList() override {
    return node().attributes.count("system.posix_acl_access") != 0;
  }

  IoStatus close() override {
    release();
    return IoStatus::success();
  }

 private:
  IoStatus start(Kind kind, FileOp op, bool* cutShort = nullptr) {
    // A handle opened before a restart belongs to a process that is gone. It fails here without an
    // entry in the log.
    if (closed_ || generation_ != fs_.generation_) return IoStatus::failed(op, EIO);
    // Logged by node number, for example "#3", because the file's name may change or vanish while
    // it is open.
    return fs_.begin(kind, "#" + std::to_string(id_), op, cutShort);
  }

  MemoryFileSystem::Node& node() { return fs_.nodes_.at(id_); }

  // Before the first change since the last sync: what the node holds is
  // what the disk holds durably (files that tests make count as durable).
  void willChange() {
    if (!node().dirty) node().durable = node().data;
  }

  void touch() {
    // Marks data that a power loss would take back to the durable copy.
    node().dirty = true;
    // The clock advances by one per change, so two changes never get the same time, however fast
    // they follow each other.
    node().modified = ++fs_.clock_;
  }

  // How many of n bytes written at the offset fit under the limits that
  // room() checks.
  std::size_t fitting(std::uint64_t offset, std::size_t n) {
    const std::uint64_t size = node().data.size();
    std::uint64_t most = ~std::uint64_t{0};  // the longest the file may grow to
    // Bytes already in the file may be overwritten whatever the limit is; only growth is held
    // back.
    if (fs_.writeError != 0) most = std::max<std::uint64_t>(size, fs_.writeLimit);
    if (fs_.diskSize != 0) {
      const std::uint64_t used = fs_.used();
      // With a size of 100, a disk of 1000 and 950 used, the file may grow to 150. The comparison
      // guards the subtraction, since the disk may be set smaller than what is already used.
      most = std::min<std::uint64_t>(most, size + (fs_.diskSize > used ? fs_.diskSize - used : 0));
    }
    return offset >= most ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, most - offset));
  }

  // Must apply the same limits as fitting(): writeAt relies on this failing for the first byte
  // that fitting() leaves out.
  IoStatus room(std::uint64_t length, FileOp op) {
    const std::size_t size = node().data.size();
    if (fs_.writeError != 0 && length > fs_.writeLimit && length > size) {
      return IoStatus::failed(op, fs_.writeError);
    }
    if (fs_.diskSize != 0 && length > size && fs_.used() + (length - size) > fs_.diskSize) {
      return IoStatus::failed(op, ENOSPC);
    }
    return IoStatus::success();
  }

  void release() {
    // Both close() and the destructor come here, so a second call must not lower the counters
    // again.
    if (closed_) return;
    closed_ = true;
    // After a restart the node's counters and locks have already been reset, and lowering them
    // again would make the open count negative.
    if (generation_ == fs_.generation_) {
      MemoryFileSystem::Node& n = node();
      --n.opened;
      n.shared.erase(this);
      if (n.exclusive == this) n.exclusive = nullptr;
    }
    if (access_ == OpenOptions::Access::CreateNew) --fs_.pendingReplacements;
  }

  MemoryFileSystem& fs_;
  int id_;
  OpenOptions::Access access_;
  int generation_;
  bool closed_ = false;
};

// Works like a map: asking for a missing file creates it. The reference goes straight to the
// node's data, so changes through it are not logged and do not mark the node dirty.
std::string& MemoryFileSystem::Files::operator[](const std::string& name) {
  int error = 0;
  int id = fs_.lookUp(name, true, error);
  if (id < 0) {
    std::string target = name;
    // A link that leads nowhere: the file it names is made.
    for (int depth = 0; depth < 8 && fs_.names_.count(target) != 0; ++depth) {
      target = fs_.nodes_.at(fs_.names_.at(target)).target;
    }
    id = fs_.makeNode(Node{});
    fs_.names_[target] = id;
    // Entered in both name maps, so the file counts as having been there before any crash.
    fs_.durableNames_[target] = id;
  }
  return fs_.nodes_.at(id).data;
}

void MemoryFileSystem::Files::clear() {
  // Only the names go. The nodes remain, so handles that are still open keep working.
  fs_.names_.clear();
  fs_.durableNames_.clear();
}

bool MemoryFileSystem::Files::contains(const std::string& name) const {
  int error = 0;
  // Follows links, so a link that leads nowhere counts as not contained.
  return fs_.lookUp(name, true, error) >= 0;
}

MemoryFileSystem::MemoryFileSystem() {
  Node folder;
  folder.kind = FileInfo::Kind::Directory;
  folder.mode = 0755;
  // The folder has a node but no name, so it never appears in a listing.
  nodes_.emplace(FolderId, folder);
}

MemoryFileSystem::~MemoryFileSystem() = default;

// The order matters: a dead process leaves no log entry, the hook runs before the step takes
// effect, and a step is logged and counted even when the crash or fault below stops it.
IoStatus MemoryFileSystem::begin(Operation::Kind kind, const std::string& path, FileOp op,
                                 bool* cutShort) {
  if (dead_) return IoStatus::failed(op, EIO);
  const Operation operation{kind, path};
  // Lets a test change files between two steps, as another process might.
  if (beforeOperation) beforeOperation(operation);
  log.push_back(operation);
  if (operation.changes()) {
    ++changes;
    // Counted from 1: crashAt = 3 stops the third changing step, and 0 turns crashing off.
    if (crashAt != 0 && changes == crashAt) {
      // The world stops here: a write is cut off half way, any other change
      // does not happen.
      dead_ = true;
      if (cutShort != nullptr) {
        *cutShort = true;
        dead_ = false;  // the half is written below, then the end
        return IoStatus::success();
      }
      return IoStatus::failed(op, EIO);
    }
  }
  if (fault) {
    const int error = fault(operation);
    if (error != 0) return IoStatus::failed(op, error);
  }
  return IoStatus::success();
}

// Kill leaves data and names as they were, synced or not. The other kinds return the names to the
// last folder sync, and PowerLoss also returns unsynced data to the last file sync.
void MemoryFileSystem::restart(Crash crash) {
  dead_ = false;
  crashAt = 0;
  ++generation_;  // open files of the dead process are gone, their locks with them
  for (auto& [id, n] : nodes_) {
    n.exclusive = nullptr;
    n.shared.clear();
    n.opened = 0;
    if (crash == Crash::PowerLoss && n.dirty) n.data = n.durable;
    // After Kill the dirty mark stays, since the data are still not durable and a later power loss
    // can take them.
    if (crash != Crash::Kill) {
      n.durable = n.data;
      n.dirty = false;
    }
  }
  // A rename without a folder sync is undone here: the replaced name leads to its old node again,
  // which rename() left in place.
  if (crash != Crash::Kill) names_ = durableNames_;
  pendingReplacements = 0;
}

int MemoryFileSystem::lookUp(const std::string& name, bool follow, int& error) const {
  std::string current = name.rfind("./", 0) == 0 ? name.substr(2) : name;
  // Looks at no more than eight names, so seven links before a file still work. Links in a circle
  // end in ELOOP instead of running forever.
  for (int depth = 0; depth < 8; ++depth) {
    const auto it = names_.find(current);
    if (it == names_.end()) {
      error = ENOENT;
      return -1;
    }
    const Node& n = nodes_.at(it->second);
    // Without follow, the link itself is the answer.
    if (n.kind != FileInfo::Kind::SymbolicLink || !follow) return it->second;
    current = n.target;
  }
  error = ELOOP;
  return -1;
}

int MemoryFileSystem::makeNode(Node node) {
  node.modified = ++clock_;
  // Numbers are not used again, so an old handle can't come to mean a different file.
  const int id = nextId_++;
  nodes_.emplace(id, std::move(node));
  return id;
}

// A removed file goes on taking space while a handle is open, and gives it back when the last one
// closes.
bool MemoryFileSystem::live(int id) const {
  if (nodes_.at(id).opened > 0) return true;
  for (const auto& [name, node] : names_) {
    if (node == id) return true;
  }
  return false;
}

std::size_t MemoryFileSystem::used() const {
  std::size_t total = 0;
  // Goes through nodes rather than names, so a file with two names is counted once.
  for (const auto& [id, n] : nodes_) {
    if (id != FolderId && live(id)) total += n.data.size();
  }
  return total;
}

FileInfo MemoryFileSystem::infoOfNode(int id) const {
  const Node& n = nodes_.at(id);
  FileInfo info;
  info.kind = n.kind;
  info.device = 1;
  // Comes from the node, so all names of one file report the same inode and a replacement reports
  // a new one.
  info.inode = static_cast<std::uint64_t>(id) + 100;
  info.size = n.kind == FileInfo::Kind::SymbolicLink ? n.target.size() : n.data.size();
  info.modifiedNs = n.modified;
  // Counts the current names of the node; a file removed while open reports 0.
  info.links = static_cast<std::uint64_t>(std::count_if(
      names_.begin(), names_.end(), [id](const auto& entry) { return entry.second == id; }));
  info.owner = n.owner;
  info.group = n.group;
  info.mode = n.mode;
  return info;
}

void MemoryFileSystem::link(const std::string& existing, const std::string& name) {
  // The existing name must be present, or at() throws. A symbolic link is not followed, so the new
  // name leads to the link itself.
  const int id = names_.at(existing);
  names_[name] = id;
  durableNames_[name] = id;
}

// The target is stored unchecked, which lets a test make links to nothing or to themselves.
void MemoryFileSystem::symlink(const std::string& target, const std::string& name) {
  Node n;
  n.kind = FileInfo::Kind::SymbolicLink;
  n.target = target;
  n.mode = 0777;
  const int id = makeNode(n);
  names_[name] = id;
  durableNames_[name] = id;
}

void MemoryFileSystem::makeSpecial(const std::string& name) {
  Node n;
  n.kind = FileInfo::Kind::Other;
  n.mode = 0666;
  const int id = makeNode(n);
  names_[name] = id;
  durableNames_[name] = id;
}

// Hands out the node itself, so a test can alter its owner or mode directly. A missing name
// throws, which stops the test instead of creating a file as operator[] does.
MemoryFileSystem::Node& MemoryFileSystem::node(const std::string& name, bool follow) {
  int error = 0;
  const int id = lookUp(name, follow, error);
  if (id < 0) throw std::runtime_error("no file " + name);
  return nodes_.at(id);
}

FileInfo MemoryFileSystem::infoOf(const std::string& name, bool follow) {
  int error = 0;
  const int id = lookUp(name, follow, error);
  if (id < 0) throw std::runtime_error("no file " + name);
  return infoOfNode(id);
}

std::vector<std::string> MemoryFileSystem::names() const {
  std::vector<std::string> all;
  for (const auto& [name, id] : names_) all.push_back(name);
  return all;
}

IoStatus MemoryFileSystem::status(const std::string& path, bool followLinks, FileInfo& info) {
  IoStatus status = begin(Kind::Status, path, FileOp::Create);
  if (!status.ok()) return status;
  int error = 0;
  const int id = lookUp(path, followLinks, error);
  if (id < 0) return IoStatus::failed(FileOp::Create, error);
  info = infoOfNode(id);
  return IoStatus::success();
}

IoStatus MemoryFileSystem::open(const std::string& path, const OpenOptions& options,
                                std::unique_ptr<OpenFile>& file) {
  using Access = OpenOptions::Access;
  if (options.access == Access::CreateNew) {
    IoStatus status = begin(Kind::Create, path, FileOp::Create);
    if (!status.ok()) return status;
    if (names_.count(path) != 0) return IoStatus::failed(FileOp::Create, EEXIST);
    if (beginReplaceError != 0) return IoStatus::failed(FileOp::Create, beginReplaceError);
    if (const int refused = refusesName(nullptr)) return IoStatus::failed(FileOp::Create, refused);
    if (inodeLimit != 0 && nodes_.size() - 1 >= inodeLimit) {
      return IoStatus::failed(FileOp::Create, ENOSPC);
    }
    Node n;
    n.owner = user;
    // A setgid folder gives new files its own group.
    n.group = (folder().mode & 02000) != 0 ? folder().group : group;
    n.mode = options.createMode & ~0022U;
    const int id = makeNode(n);
    names_[path] = id;
    file = std::make_unique<MemoryOpenFile>(*this, id, options.access);
    return IoStatus::success();
  }
  const FileOp op = options.access == Access::Read ? FileOp::OpenForReading : FileOp::Create;
  IoStatus status = begin(Kind::Open, path, op);
  if (!status.ok()) return status;
  if (options.access == Access::Read && openReadError != 0) {
    return IoStatus::failed(op, openReadError);
  }
  int error = 0;
  const int id = lookUp(path, options.followLinks, error);
  if (id < 0) return IoStatus::failed(op, error);
  const Node& n = nodes_.at(id);
  if (n.kind == FileInfo::Kind::SymbolicLink) return IoStatus::failed(op, ELOOP);
  if (n.kind != FileInfo::Kind::Regular) return IoStatus::failed(op, EISDIR);
  if (options.access == Access::Read && !allows(n, 04)) return IoStatus::failed(op, EACCES);
  if (options.access == Access::ReadWrite && (readOnly || !allows(n, 02))) {
    return IoStatus::failed(FileOp::WriteAccess, EACCES);
  }
  file = std::make_unique<MemoryOpenFile>(*this, id, options.access);
  return IoStatus::success();
}

IoStatus MemoryFileSystem::accessToWrite(const std::string& path) {
  const IoStatus status = begin(Kind::Status, path, FileOp::WriteAccess);
  if (!status.ok()) return status;
  int error = 0;
  const int id = lookUp(path, true, error);
  if (id < 0) return IoStatus::failed(FileOp::WriteAccess, error);
  if (readOnly || !allows(nodes_.at(id), 02)) return IoStatus::failed(FileOp::WriteAccess, EACCES);
  return IoStatus::success();
}

IoStatus MemoryFileSystem::openFolder(const std::string& path, std::unique_ptr<OpenFile>& folder) {
  const IoStatus status = begin(Kind::OpenFolder, path, FileOp::Create);
  if (!status.ok()) return status;
  // There is a single folder, so the path matters only for the log and the fault hook.
  folder = std::make_unique<MemoryOpenFile>(*this, FolderId, OpenOptions::Access::Read);
  return IoStatus::success();
}

IoStatus MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  const IoStatus status = begin(Kind::Rename, from + " -> " + to, FileOp::Commit);
  if (!status.ok()) return status;
  const auto it = names_.find(from);
  if (it == names_.end()) return IoStatus::failed(FileOp::Commit, ENOENT);
  if (const int refused = refusesName(&nodes_.at(it->second))) {
    return IoStatus::failed(FileOp::Commit, refused);
  }
  const auto target = names_.find(to);
  if (target != names_.end()) {
    if (const int refused = refusesName(&nodes_.at(target->second))) {
      return IoStatus::failed(FileOp::Commit, refused);
    }
  }
  const int id = it->second;
  names_.erase(it);
  names_[to] = id;
  ++commits;
  return IoStatus::success();
}

IoStatus MemoryFileSystem::remove(const std::string& path) {
  const IoStatus status = begin(Kind::Remove, path, FileOp::Commit);
  if (!status.ok()) return status;
  const auto it = names_.find(path);
  if (it == names_.end()) return IoStatus::failed(FileOp::Commit, ENOENT);
  if (const int refused = refusesName(&nodes_.at(it->second))) {
    return IoStatus::failed(FileOp::Commit, refused);
  }
  names_.erase(it);
  return IoStatus::success();
}

IoStatus MemoryFileSystem::list(const std::string& folder, std::vector<std::string>& names) {
  const IoStatus status = begin(Kind::List, folder, FileOp::Read);
  if (!status.ok()) return status;
  for (const auto& [name, id] : names_) names.push_back(name);
  return IoStatus::success();
}

std::optional<bool> MemoryFileSystem::memberOf(unsigned someone, unsigned someGroup) {
  const auto it = groupsOf.find(someone);
  if (it == groupsOf.end()) return std::nullopt;
  return it->second.count(someGroup) != 0;
}

std::string MemoryFileSystem::userName(unsigned someone) {
  const auto it = userNames.find(someone);
  return it == userNames.end() ? std::string() : it->second;
}

bool MemoryFileSystem::allows(const Node& n, unsigned bit) const {
  if (user == 0) return true;
  if (n.owner == user) return (n.mode & (bit << 6)) != 0;
  if (n.group == group || groups.count(n.group) != 0) return (n.mode & (bit << 3)) != 0;
  return (n.mode & bit) != 0;
}

int MemoryFileSystem::refusesName(const Node* n) const {
  const Node& dir = nodes_.at(FolderId);
  if (!folderWritable || !allows(dir, 02)) return EACCES;
  const bool sticky = (dir.mode & 01000) != 0;
  if (sticky && n != nullptr && user != 0 && user != dir.owner && user != n->owner) return EPERM;
  return 0;
}

void MemoryFileSystem::pause() {
  ++pauses;
  steady_ += 10;
  if (onPause) onPause();
}

}  // namespace qb::test
