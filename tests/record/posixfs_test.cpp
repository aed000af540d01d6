// Saving the record file on the real file system: which way each file is
// written, what it keeps, what is refused, leftovers, and readers during a
// save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "console/failure.h"
#include "fakes/forwarding_fs.h"
#include "record/leftovers.h"
#include "record/recordfile.h"

namespace qb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fills the slots from 1 upward, as the saver and namesOf read them. The loaded field keeps its
// default, so a record built here carries nothing about an earlier load unless the test copies
// that in.
Record recordOf(const std::string& header, const std::vector<std::string>& names) {
  Record r;
  r.headerLine = header;
  r.recordCount = static_cast<float>(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) r.list[static_cast<int>(i) + 1] = names[i];
  return r;
}

// Builds the expected file independently of the saver: header and names in quotes, the count bare,
// CR LF after each line. bytesOf("H", {"A.ZIP"}) gives "H", 1 and "A.ZIP" on three lines. Pass no
// value that holds a quote, since the saver writes such values without surrounding quotes.
std::string bytesOf(const std::string& header, const std::vector<std::string>& names) {
  std::string out = "\"" + header + "\"\r\n" + std::to_string(names.size()) + "\r\n";
  for (const std::string& n : names) out += "\"" + n + "\"\r\n";
  return out;
}

std::vector<std::string> namesOf(const Record& r) {
  std::vector<std::string> names;
  // Slots count from 1, so the loop includes the count itself; a count of 0 gives an empty list.
  for (int i = 1; i <= slotOf(r.recordCount); ++i) names.push_back(r.list[i]);
  return names;
}

// A scratch folder that is the current folder for the test's duration.
class PosixFs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters, so this must be a writable array and not a pointer
    // to a literal.
    char pattern[] = "/tmp/quillbox-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The old folder is noted before the move, because from the next line on relative names such
    // as RecordFileName resolve inside the scratch folder.
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The process steps out of the folder before deleting it. Owner permissions come back first,
    // because a test may have left the folder at 0555, where an ordinary user cannot unlink its
    // entries.
    fs::current_path(old_);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  // A missing or unreadable file gives an empty string, so a test comparing contents fails on the
  // comparison instead of throwing.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Creates or truncates the file. The temporary stream is closed at the end of the statement, so
  // the bytes are in place for the caller's next step.
  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // stat follows symbolic links, so for a link this is the inode of the file it leads to. 0 stands
  // for a failed stat.
  static ino_t inodeOf(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? st.st_ino : 0;
  }
  // Includes dot files, so a temporary file or journal left behind shows up. The names are sorted
  // because directory iteration has no fixed order.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static Record small() { return recordOf("H", {"NEW.ZIP"}); }
  static constexpr const char* Old = "\"Old\"\r\n0\r\n";
  // Exactly the bytes a save of small() must produce; change the two together.
  static constexpr const char* Saved = "\"H\"\r\n1\r\n\"NEW.ZIP\"\r\n";

  fs::path dir_;
  fs::path old_;
};

TEST_F(PosixFs, SaveReplacesTheFileAndLeavesNothingElse) {
  write(RecordFileName, Old);
  ::chmod(RecordFileName, 0640);
  saveRecord(posixFileSystem(), small());
  EXPECT_EQ(read(RecordFileName), Saved);
  EXPECT_EQ(entries(), std::vector<std::string>{RecordFileName});
  struct stat st {};
  ASSERT_EQ(::stat(RecordFileName, &st), 0);
  // The mask drops the file-type bits and keeps the permissions. 0640 was set by hand, so a
  // replacement that merely took default permissions would be noticed.
  EXPECT_EQ(st.st_mode & 07777, 0640U);
}

TEST_F(PosixFs, SaveCreatesAMissingFile) {
  saveRecord(posixFileSystem(), small());
  EXPECT_EQ(read(RecordFileName), Saved);
  EXPECT_EQ(entries(), std::vector<std::string>{RecordFileName});
}

// A POSIX access control list as the kernel stores it: version 2, then
// (tag, permissions, id) for the owner, user 4242, the group, the mask and
// the others.
std::string aclGrantingUser4242() {
  // The fields take 2 + 2 + 4 bytes with no padding, which lets each entry be copied out as raw
  // memory.
  struct Entry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
  };
  const std::uint32_t version = 2;
  // Permission 6 is read and write, 4 is read only. An id of ~0U marks the entries that name no
  // particular user. The mask entry is 6 as well, so it does not cut down what user 4242 is
  // granted.
  const Entry entries[] = {
      {0x01, 6, ~0U}, {0x02, 6, 4242}, {0x04, 4, ~0U}, {0x10, 6, ~0U}, {0x20, 4, ~0U}};
  std::string bytes(reinterpret_cast<const char*>(&version), sizeof version);
  for (const Entry& e : entries) bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
  return bytes;
}

// One way of making the record a file that must not be swapped for a new one. The test runs
// arrange, saves, then checks kept and the folder's entries.
struct InPlaceCase {
  const char* name;
  // Makes the record (its bytes are Old) and says why a test cannot run.
  std::function<std::string()> arrange;
  // What the file kept; empty when all is well.
  std::function<std::string()> kept;
  // Must be listed in sorted order, because it is compared with the sorted result of entries().
  std::vector<std::string> entries;
};

// A rename puts a different inode under the name, which would cut a hard link, replace a symbolic
// link, or drop attributes. Each case therefore checks both that the inode stayed and that the
// special property survived.
TEST_F(PosixFs, FilesARenameWouldChangeAreWrittenInPlaceAndKeepWhatIdentifiesThem) {
  auto attribute = [](const char* name, const std::string& value) {
    // The value is captured by copy, because the returned function runs long after the argument's
    // lifetime has ended.
    return [name, value]() -> std::string {
      write(RecordFileName, Old);
      // Not every file system accepts these attributes. A refusal becomes a reason to skip the
      // case, not a test failure.
      if (::setxattr(RecordFileName, name, value.data(), value.size(), 0) != 0) {
        return std::string("the file system takes no ") + name + ": " + std::strerror(errno);
      }
      return "";
    };
  };
  auto attributeKept = [](const char* name, const std::string& value) {
    return [name, value]() -> std::string {
      // getxattr fails when the value does not fit. The longest one here is the access control
      // list, 4 + 5 * 8 = 44 bytes.
      char buffer[256];
      const ssize_t n = ::getxattr(RecordFileName, name, buffer, sizeof buffer);
      if (n < 0 || std::string(buffer, static_cast<std::size_t>(n)) != value) {
        return std::string(name) + " was lost";
      }
      return "";
    };
  };
  const InPlaceCase cases[] = {
      {"hardLink",
       [] {
         write(RecordFileName, Old);
         fs::create_hard_link(RecordFileName, "other.qbl");
         return std::string();
       },
       [] {
         struct stat st {};
         ::stat(RecordFileName, &st);
         // Two links mean both names still share one inode. After a rename the record would have
         // one link and other.qbl would still hold the old bytes.
         if (st.st_nlink != 2) return "links: " + std::to_string(st.st_nlink);
         return read("other.qbl") == Saved ? std::string() : "other.qbl: " + read("other.qbl");
       },
       {"other.qbl", RecordFileName}},
      {"symbolicLink",
       [] {
         fs::create_directory("store");
         write("store/real.qbl", Old);
         fs::create_symlink("store/real.qbl", RecordFileName);
         return std::string();
       },
       [] {
         // is_symlink looks at the name itself, whereas read and inodeOf follow it, so this is the
         // check that notices a link replaced by a plain file.
         if (!fs::is_symlink(RecordFileName)) return std::string("the link was replaced");
         return read("store/real.qbl") == Saved ? std::string()
                                                : "the file it leads to was not saved";
       },
       {RecordFileName, "store"}},
      {"extendedAttribute",
       attribute("user.origin", "downloads"),
       attributeKept("user.origin", "downloads"),
       {RecordFileName}},
      {"accessControlList",
       attribute("system.posix_acl_access", aclGrantingUser4242()),
       attributeKept("system.posix_acl_access", aclGrantingUser4242()),
       {RecordFileName}},
  };
  for (const InPlaceCase& c : cases) {
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    const std::string skip = c.arrange();
    if (!skip.empty()) {
      std::printf("%s: not run, %s\n", c.name, skip.c_str());
      continue;
    }
    // Taken after arrange, which creates the file. In the symbolic link case it is the inode of
    // store/real.qbl.
    const ino_t before = inodeOf(RecordFileName);
    saveRecord(posixFileSystem(), small());
    EXPECT_EQ(read(RecordFileName), Saved) << c.name;
    EXPECT_EQ(inodeOf(RecordFileName), before) << c.name << ": not written in place";
    EXPECT_EQ(c.kept(), "") << c.name;
    EXPECT_EQ(entries(), c.entries) << c.name << ": the journal or something else was left";
  }
}

// The facts about users and files that whom a run trusts rests on, as the
// system tells them.
TEST_F(PosixFs, UsersGroupsAndAccessListsAreTheSystemsOwn) {
  FileSystem& real = posixFileSystem();
  EXPECT_EQ(real.userName(0), "root");
  EXPECT_EQ(real.userName(3999999), "");
  EXPECT_EQ(real.memberOf(0, 0), std::optional<bool>(true));
  EXPECT_EQ(real.memberOf(0, 3999999), std::optional<bool>(false));
  EXPECT_EQ(real.memberOf(3999999, 0), std::nullopt) << "an unknown user's lookup fails";
  write(RecordFileName, Old);
  std::unique_ptr<OpenFile> file;
  ASSERT_TRUE(real.open(RecordFileName, OpenOptions{}, file).ok());
  EXPECT_FALSE(file->hasAccessControlList());
  const std::string acl = aclGrantingUser4242();
  if (::setxattr(RecordFileName, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "the file system takes no access control list: " << std::strerror(errno);
  }
  EXPECT_TRUE(file->hasAccessControlList());
}

TEST_F(PosixFs, ReadOnlyFileIsRefusedAndKept) {
  write(RecordFileName, Old);
  ::chmod(RecordFileName, 0444);
  try {
    saveRecord(posixFileSystem(), small());
    ADD_FAILURE() << "a read-only file was replaced";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code, FailureCode::PathFileAccessError);
    // Step 370 comes before the names are written at 380, so the refusal happens before any name
    // goes out.
    EXPECT_EQ(f.step, 370);
  }
  EXPECT_EQ(read(RecordFileName), Old);
  EXPECT_EQ(entries(), std::vector<std::string>{RecordFileName});
}

TEST_F(PosixFs, AFolderRemovedUnderTheRunGivesPathFileAccessError) {
  write(RecordFileName, Old);
  // The process stays in a folder that no longer has a name or entries, so relative paths find
  // nothing and no new file can be created there.
  fs::remove_all(dir_);  // the current folder, with the record in it
  try {
    saveRecord(posixFileSystem(), small());
    ADD_FAILURE() << "saved into a removed folder";
  } catch (const Failure& f) {
    EXPECT_EQ(failureMessage(f.code), "Path/File access error");
    EXPECT_EQ(f.step, 370);
  }
  // TearDown sets permissions on dir_, and that call throws if the path does not exist.
  fs::create_directory(dir_);  // for the tear-down
}

// A child process saves, as nobody when the test runs as root (who may
// write into any folder).
int saveInChild(const std::function<void()>& becomeSaver, const Record& record) {
  // The save runs in a child because giving up root cannot be undone, and the test process still
  // has to clean up. The child's exit status is the result: 0 for a save, 10 plus the last two
  // digits of the step for a Failure (370 gives 80, 380 gives 90), or whatever becomeSaver exits
  // with. A failed fork gives -1. The child leaves by _exit so that it does not run the test
  // program's exit handlers or flush its copied output buffers.
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    becomeSaver();
    try {
      saveRecord(posixFileSystem(), record);
    } catch (const Failure& f) {
      ::_exit(10 + static_cast<int>(f.step % 100));
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(PosixFs, WritableRecordInAFolderTheSaverCannotWriteIsSavedInPlace) {
  write(RecordFileName, Old);
  ::chmod(RecordFileName, 0666);
  ::chmod(dir_.c_str(), 0555);
  // Mode 0555 lets the saver find the record but neither create a file beside it nor rename over
  // it, so only writing into the existing inode can succeed.
  const ino_t before = inodeOf(RecordFileName);
  const int status = saveInChild(
      [] {
        // The group has to change first: once the user id is no longer root, setgid would be
        // refused. An ordinary user skips this and is held back by 0555 even as the folder's
        // owner.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
      },
      small());
  // 99 comes only from the identity change, so that a problem in the test's setup is not mistaken
  // for a failed save.
  ASSERT_NE(status, 99) << "could not become nobody";
  EXPECT_EQ(status, 0) << "the save failed";
  EXPECT_EQ(read(RecordFileName), Saved);
  EXPECT_EQ(inodeOf(RecordFileName), before);
  EXPECT_EQ(entries(), std::vector<std::string>{RecordFileName});
}

// A file-size limit makes the writes fail part-way, in a child process so
// the limit stays there.
TEST_F(PosixFs, DiskFullPartWayKeepsTheOldFileWhole) {
  const std::string before = "\"Old\"\r\n1\r\n\"KEEP.ZIP\"\r\n";
  write(RecordFileName, before);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal kills a process that writes past its limit. Ignored, it lets the
    // write fail with EFBIG, which the save reports as Disk full.
    std::signal(SIGXFSZ, SIG_IGN);
    // The 200 names with header and count come to 2902 bytes, well past 600, while the first
    // 512-byte buffer still fits. The failure therefore comes after some bytes have already been
    // written.
    rlimit limit{600, 600};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Record r;
    r.headerLine = "H";
    r.recordCount = 200;
    for (int i = 1; i <= 200; ++i) r.list[i] = "NAME" + std::to_string(i) + ".ZIP";
    try {
      saveRecord(posixFileSystem(), r);
    } catch (const Failure& f) {
      ::_exit(f.code == FailureCode::DiskFull && f.step == 380 ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The child exits with 0 for the expected failure, 2 for another code or step, and 1 if the save
  // went through.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "expected Disk full at 380";
  EXPECT_EQ(read(RecordFileName), before);
  EXPECT_EQ(entries(), std::vector<std::string>{RecordFileName});
}

TEST_F(PosixFs, NotTheFileThatWasLoadedIsNeverWritten) {
  struct Case {
    const char* name;
    std::function<void()> swap;  // after the load
    std::function<bool()> untouched;
  };
  const std::string victim = bytesOf("Private", {"SECRET.DOC"});
  const Case cases[] = {
      {"swappedForALink",
       [&] {
         write("victim.qbl", victim);
         ::chmod("victim.qbl", 0600);
         fs::remove(RecordFileName);
         fs::create_symlink("victim.qbl", RecordFileName);
       },
       [&] { return read("victim.qbl") == victim && fs::is_symlink(RecordFileName); }},
      {"swappedForALinkToADevice",
       [] {
         fs::remove(RecordFileName);
         fs::create_symlink("/dev/null", RecordFileName);
       },
       [] { return fs::is_character_file("/dev/null") && fs::is_symlink(RecordFileName); }},
      {"swappedForAFifo",
       [] {
         fs::remove(RecordFileName);
         ::mkfifo(RecordFileName, 0666);
       },
       [] { return fs::is_fifo(RecordFileName); }},
      {"swappedForAFolder",
       [] {
         fs::remove(RecordFileName);
         fs::create_directory(RecordFileName);
       },
       [] { return fs::is_directory(RecordFileName) && fs::is_empty(RecordFileName); }},
  };
  for (const Case& c : cases) {
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    write(RecordFileName, bytesOf("H", {"A.ZIP"}));
    Record r;
    readRecord(posixFileSystem(), RecordFileName, r, &r.loaded);
    c.swap();
    r.list[2] = "B.ZIP";
    r.recordCount = 2;
    try {
      saveRecord(posixFileSystem(), r, {"B.ZIP"});
      ADD_FAILURE() << c.name << ": saved";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, FailureCode::PathFileAccessError) << c.name;
      EXPECT_EQ(f.step, 370) << c.name;
    }
    EXPECT_TRUE(c.untouched()) << c.name;
  }
}

TEST_F(PosixFs, TwoSavesOfOneLoadedRecordKeepEachOthersNames) {
  write(RecordFileName, bytesOf("H", {"OLD1", "OLD2"}));
  Record a;
  Record b;
  readRecord(posixFileSystem(), RecordFileName, a, &a.loaded);
  readRecord(posixFileSystem(), RecordFileName, b, &b.loaded);
  const SaveOutcome first = saveRecord(
      posixFileSystem(), recordOf("H", {"LEFT1", "LEFT2", "OLD1", "OLD2"}), {"LEFT1", "LEFT2"});
  EXPECT_EQ(first.kind, SaveOutcome::Kind::Saved);
  Record bSorted = recordOf("H", {"OLD1", "OLD2", "RIGHT1"});
  bSorted.loaded = b.loaded;
  const SaveOutcome second = saveRecord(posixFileSystem(), bSorted, {"RIGHT1"});
  EXPECT_EQ(second.kind, SaveOutcome::Kind::Merged);
  EXPECT_EQ(read(RecordFileName), bytesOf("H", {"LEFT1", "LEFT2", "OLD1", "OLD2", "RIGHT1"}));
}

TEST_F(PosixFs, LeftoversAreRemovedOnlyWhenNoLiveSaveHoldsThem) {
  write(RecordFileName, Old);
  // Leftovers of killed saves, in the old naming (a process id and a
  // counter) and the new one (a random tag).
  const std::vector<std::string> dead = {".qbox11.qbl.999999999.0.tmp", ".qbox11.qbl.5f3a9c.tmp"};
  for (const std::string& name : dead) write(name, "partial");
  // A live save whose process id means nothing here (another pid
  // namespace): it holds its file locked.
  const std::string live = ".qbox11.qbl.999999998.0.tmp";
  write(live, "being written");
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = ::open(live.c_str(), O_RDWR);
    ::flock(fd, LOCK_EX);
    char c = 'x';
    [[maybe_unused]] ssize_t ignored = ::write(ready[1], &c, 1);
    ignored = ::read(done[0], &c, 1);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const std::vector<std::string> others = {".qbox11.qbl.bak", "other.tmp", ".qbox11.qbl.x_y.tmp",
                                           ".qbox11.qbl.journal.tmp~"};
  for (const std::string& name : others) write(name, "keep");

  removeOwnLeftovers(posixFileSystem(), lookBeside(posixFileSystem(), RecordFileName));
  std::vector<std::string> kept = others;
  kept.push_back(live);
  kept.push_back(RecordFileName);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(entries(), kept);

  ASSERT_EQ(::write(done[1], &c, 1), 1);
  ::waitpid(writer, nullptr, 0);
  removeOwnLeftovers(posixFileSystem(), lookBeside(posixFileSystem(), RecordFileName));
  kept.erase(std::find(kept.begin(), kept.end(), live));
  EXPECT_EQ(entries(), kept) << "the writer has gone: its file is a leftover now";
}

// The real file system, with the save held before its n-th change until
// the test lets it go on; with `noJournal`, a journal cannot be made in
// the folder, as where the saver may not write it.
class HeldFileSystem : public test::ForwardingFileSystem {
 public:
  explicit HeldFileSystem(int holdAt, bool noJournal = false)
      : ForwardingFileSystem(posixFileSystem()), holdAt_(holdAt), noJournal_(noJournal) {}

  // The saver calls this before each change is passed on, so while it is held the n-th change has
  // not happened yet. Counting starts at 1. Only an exact match stops, so later changes run
  // straight through. Waiting gives up the mutex, which lets the test call held() and release()
  // meanwhile.
  void change(const std::string& what) {
    std::unique_lock lock(m_);
    if (++count_ != holdAt_) return;
    held_ = what;
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return released_; });
  }
  // Wakes the test when the save ends, whether it succeeded or failed, before reaching the chosen
  // change.
  void finished() {
    std::lock_guard lock(m_);
    finished_ = true;
    cv_.notify_all();
  }
  // Whether the save stopped at the change (false: it ended before).
  bool waitUntilHeld() {
    std::unique_lock lock(m_);
    // The time limit keeps a stuck save from blocking here for good; it too gives false if the
    // change was not reached by then.
    cv_.wait_for(lock, 10s, [this] { return reached_ || finished_; });
    return reached_;
  }
  void release() {
    std::lock_guard lock(m_);
    // The flag stays set, so a release that comes before the wait is not lost.
    released_ = true;
    cv_.notify_all();
  }
  std::string held() {
    std::lock_guard lock(m_);
    return held_;
  }

  IoStatus open(const std::string& path, const OpenOptions& options,
                std::unique_ptr<OpenFile>& file) override;
  IoStatus openFolder(const std::string& path, std::unique_ptr<OpenFile>& folder) override;
  IoStatus rename(const std::string& from, const std::string& to) override {
    change("rename " + from);
    return inner().rename(from, to);
  }
  IoStatus remove(const std::string& path) override {
    change("remove " + path);
    return inner().remove(path);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int holdAt_;
  bool noJournal_;
  int count_ = 0;
  bool reached_ = false;
  bool released_ = false;
  bool finished_ = false;
  std::string held_;
};

class HeldFile : public OpenFile {
 public:
  HeldFile(std::unique_ptr<OpenFile> inner, HeldFileSystem& fs, std::string name)
      : inner_(std::move(inner)), fs_(fs), name_(std::move(name)) {}
  IoStatus info(FileInfo& info) override { return inner_->info(info); }
  IoStatus readAt(std::uint64_t offset, char* buffer, std::size_t n, std::size_t& got) override {
    return inner_->readAt(offset, buffer, n, got);
  }
  using OpenFile::writeAt;
  IoStatus writeAt(std::uint64_t offset, std::string_view bytes, std::size_t& written) override {
    fs_.change("write " + name_ + " at " + std::to_string(offset));
    return inner_->writeAt(offset, bytes, written);
  }
  IoStatus truncate(std::uint64_t length) override {
    fs_.change("truncate " + name_);
    return inner_->truncate(length);
  }
  IoStatus reserve(std::uint64_t length) override {
    fs_.change("reserve " + name_);
    return inner_->reserve(length);
  }
  IoStatus sync() override {
    fs_.change("sync " + name_);
    return inner_->sync();
  }
  IoStatus tryLock(LockKind kind) override { return inner_->tryLock(kind); }
  IoStatus changeOwner(unsigned owner, unsigned group) override {
    fs_.change("chown " + name_);
    return inner_->changeOwner(owner, group);
  }
  IoStatus changeMode(unsigned mode) override {
    fs_.change("chmod " + name_);
    return inner_->changeMode(mode);
  }
  bool hasExtendedAttributes() override { return inner_->hasExtendedAttributes(); }
  bool hasAccessControlList() override { return inner_->hasAccessControlList(); }
  IoStatus close() override { return inner_->close(); }

 private:
  std::unique_ptr<OpenFile> inner_;
  // Not owned: the file system must outlive the files it opens, because each change calls back
  // into it.
  HeldFileSystem& fs_;
  std::string name_;
};

IoStatus HeldFileSystem::open(const std::string& path, const OpenOptions& options,
                              std::unique_ptr<OpenFile>& file) {
  if (options.access == OpenOptions::Access::CreateNew) {
    const std::string suffix = ".journal";
    if (noJournal_ && path.size() > suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return IoStatus::failed(FileOp::Create, EACCES);
    }
    change("create " + path);
  }
  std::unique_ptr<OpenFile> opened;
  const IoStatus status = inner().open(path, options, opened);
  if (status.ok()) file = std::make_unique<HeldFile>(std::move(opened), *this, path);
  return status;
}

IoStatus HeldFileSystem::openFolder(const std::string& path, std::unique_ptr<OpenFile>& folder) {
  std::unique_ptr<OpenFile> opened;
  const IoStatus status = inner().openFolder(path, opened);
  // Folder handles are wrapped as well, so that syncing the folder counts as a step of its own.
  if (status.ok()) folder = std::make_unique<HeldFile>(std::move(opened), *this, "folder");
  return status;
}

// The listing of another run reads while a save is held before each of
// its changes in turn: it waits, and sees the old record or the new one.
TEST_F(PosixFs, AReaderDuringASaveHeldAtEachStepSeesTheOldOrTheNewRecord) {
  std::vector<std::string> oldNames;
  std::vector<std::string> newNames;
  for (int i = 0; i < 400; ++i) oldNames.push_back("OLD" + std::to_string(1000 + i) + ".ZIP");
  newNames = oldNames;
  newNames.insert(newNames.begin(), "A.ZIP");
  enum class Way { Rename, Journal, InPlace };
  for (const Way w : {Way::Rename, Way::Journal, Way::InPlace}) {
    const char* way = w == Way::Rename    ? "rename"
                      : w == Way::Journal ? "journal and in place"
                                          : "in place without a journal";
    int steps = 0;
    for (int k = 1;; ++k) {
      for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
      write(RecordFileName, bytesOf("H", oldNames));
      if (w != Way::Rename) fs::create_hard_link(RecordFileName, "other.qbl");
      // No journal can be made: the record is written in place.
      HeldFileSystem held(k, w == Way::InPlace);
      std::string saveFailure;
      std::thread saver([&] {
        try {
          saveRecord(held, recordOf("H", newNames));
        } catch (const Failure& f) {
          saveFailure = std::string(failureMessage(f.code));
        }
        held.finished();
      });
      if (!held.waitUntilHeld()) {
        saver.join();
        EXPECT_EQ(saveFailure, "") << way;
        break;
      }
      Record seen;
      std::string readFailure;
      std::thread reader([&] {
        try {
          readRecord(posixFileSystem(), RecordFileName, seen);
        } catch (const Failure& f) {
          readFailure = std::string(failureMessage(f.code));
        }
      });
      std::this_thread::sleep_for(30ms);
      const std::string at = held.held();
      held.release();
      saver.join();
      reader.join();
      EXPECT_EQ(saveFailure, "") << way << ", held at " << at;
      EXPECT_EQ(readFailure, "") << way << ", held at " << at;
      const std::vector<std::string> names = namesOf(seen);
      EXPECT_TRUE(names == oldNames || names == newNames)
          << way << ", held at " << at << ": " << names.size() << " names";
      ++steps;
    }
    std::printf("%s: the reading waited at each of %d steps\n", way, steps);
    EXPECT_GE(steps, 4) << way;
  }
}

}  // namespace
}  // namespace qb
