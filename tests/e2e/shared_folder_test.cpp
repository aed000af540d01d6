// One folder shared by several users, on the real file system, with the
// built program run as each of them: what another user leaves beside the
// record decides nothing a run writes, the journals a save writes show the
// record to no one new, a save that finds another program's lock asks at a
// terminal, and the interrupted saves of the record's own writers are
// completed.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "console/report.h"
#include "fakes/journals.h"
#include "record/filesystem.h"
#include "support/process.h"
#include "support/requirements.h"
#include "support/rows.h"
#include "support/run_harness.h"
#include "support/tmux_session.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Users and groups that exist nowhere but in these tests: the user
// database has no names for them.
constexpr unsigned Alice = 1235;
constexpr unsigned Bob = 1234;
constexpr unsigned OtherGroup = 4321;    // neither is in it
constexpr unsigned StrangeGroup = 5555;  // nor in this one, nor is any file of it

const std::string Planted = ".qbox11.qbl.x1.journal";
const std::string BobsLine = "Not used: .qbox11.qbl.x1.journal of user 1234.";

// Replies: Enter at the first name, then the listing and its two keys.
const std::string ListOnly = "\ny\n\n\n";
// One new name, confirmed and saved, then the listing.
const std::string SaveAndList = "new.zip\n\ny\ny\ny\n\n\n";

std::vector<std::string> with(std::vector<std::string> names, const std::string& name) {
  names.insert(std::upper_bound(names.begin(), names.end(), name), name);
  return names;
}

const std::string Old = recordFile(numberedNames(50));
// What an interrupted save was writing: one name more.
const std::string New = recordFile(with(numberedNames(50), "A.ZIP"));
// Old after a save of SaveAndList.
const std::string OldSaved = recordFile(with(numberedNames(50), "NEW.ZIP"));
const std::string BobsBytes = recordFile({"BOB.WAS.HERE"});

// The welcome screen's rows from the count of names to the prompt for a
// directory, with `line` about journals below the count where there is one.
std::string welcomeRows(int names, const std::string& line) {
  return "You have recorded " + std::to_string(names) + " files.  Maximum capacity is 3000.\n" +
         (line.empty() ? "" : line + "\n") + R"(
Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.)";
}

// Who a run is: a user and its groups, the first its primary group.
// Without groups, the test's own user.
struct Person {
  unsigned uid = 0;
  std::vector<gid_t> groups;
};

Person fixed(unsigned id) { return {id, {static_cast<gid_t>(id)}}; }

// In a child after fork: becomes the person (system calls only).
void become(const Person& who) {
  if (who.groups.empty()) return;
  if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setgid(who.groups[0]) != 0 ||
      ::setuid(who.uid) != 0) {
    ::_exit(125);
  }
}

// Owner, group and mode, as "1235:1235 0640".
std::string ownership(const struct stat& st) {
  char text[64];
  std::snprintf(text, sizeof text, "%u:%u %04o", st.st_uid, st.st_gid, st.st_mode & 07777);
  return text;
}

// The inode, owner, group, mode and links of a name (not followed), and
// with `changes` its size and the time of its last change, which every
// write, change of owner or mode and new link sets: to tell that a file
// was not touched.
std::string factsOf(const std::string& path, bool changes = true) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::string facts = "inode " + std::to_string(st.st_ino) + " " + ownership(st) + " links " +
                      std::to_string(st.st_nlink);
  if (changes) {
    char text[100];
    std::snprintf(text, sizeof text, " size %lld changed %lld.%09ld",
                  static_cast<long long>(st.st_size), static_cast<long long>(st.st_ctim.tv_sec),
                  st.st_ctim.tv_nsec);
    facts += text;
  }
  return facts;
}

// A scratch folder that everyone may enter, holding a copy of the built
// program that everyone may run (the build folder may be private), and the
// folders and files of one situation.
class Scene {
 public:
  Scene() {
    ::chmod(top_.path().c_str(), 0755);
    std::filesystem::create_directory(path("bin"));
    ::chmod(path("bin").c_str(), 0755);
    std::filesystem::copy_file(builtProgram("quillbox"), program());
    ::chmod(program().c_str(), 0755);
  }

  std::string path(const std::string& name) const { return top_.file(name); }
  std::string program() const { return path("bin/quillbox"); }
  std::string read(const std::string& name) const { return top_.read(name); }
  // Writes over the file's bytes, keeping its inode, owner and mode.
  void rewrite(const std::string& name, const std::string& bytes) const { top_.write(name, bytes); }

  void folder(const std::string& name, unsigned owner, unsigned group, mode_t mode) const {
    std::filesystem::create_directory(path(name));
    own(name, owner, group, mode);
  }
  void file(const std::string& name, const std::string& bytes, unsigned owner, unsigned group,
            mode_t mode) const {
    top_.write(name, bytes);
    own(name, owner, group, mode);
  }
  void symlink(const std::string& target, const std::string& name, unsigned owner) const {
    std::filesystem::create_symlink(target, path(name));
    check(::lchown(path(name).c_str(), owner, owner), "lchown " + name);
  }
  void link(const std::string& name, const std::string& second) const {
    std::filesystem::create_hard_link(path(name), path(second));
  }
  // A journal of a save that took the file `record` leads to from what it
  // holds now to `newBytes`.
  std::string journalOf(const std::string& record, const std::string& newBytes) const {
    struct stat st {};
    ::stat(path(record).c_str(), &st);
    FileInfo info;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    info.size = static_cast<std::uint64_t>(st.st_size);
    return journalFor(info, read(record), newBytes);
  }

  std::vector<std::string> entries(const std::string& name) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path(name))) {
      names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The program in the folder `where`, as `who`, fed `input`.
  ProcessResult run(const std::string& where, const Person& who, const std::string& input) const {
    ProcessOptions options;
    options.directory = path(where);
    options.input = input;
    if (!who.groups.empty()) options.inChild = [who] { become(who); };
    return runProgram(program(), options);
  }

 private:
  void own(const std::string& name, unsigned owner, unsigned group, mode_t mode) const {
    // The mode after the owner: a change of owner clears the set-id bits.
    check(::chown(path(name).c_str(), owner, group), "chown " + name);
    check(::chmod(path(name).c_str(), mode), "chmod " + name);
  }
  // A call of the set-up that failed ends the test (gtest reports the
  // exception and its message) instead of letting it go on without the
  // owners and modes it is about.
  static void check(int result, const std::string& what) {
    if (result != 0) throw std::system_error(errno, std::generic_category(), what);
  }

  ScratchFolder top_;
};

// A lock that another process holds: a child that becomes `who`, opens the
// file or folder, takes the lock (flock) and stays until it is released.
class HeldLock {
 public:
  HeldLock(const std::string& path, int operation, const Person& who = {}) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      become(who);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, operation) != 0) ::_exit(1);
      const char held = 'x';
      if (::write(ready[1], &held, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    held_ = pid_ > 0 && ::read(ready[0], &held, 1) == 1;
    ::close(ready[0]);
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool held() const { return held_; }
  void release() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// Opens every journal made in a folder the moment its name appears, so that
// its owner, group and mode as the save left them can be read after the
// save has removed its name.
class JournalCatcher {
 public:
  explicit JournalCatcher(std::string folder) : folder_(std::move(folder)) {
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ::inotify_add_watch(watch_, folder_.c_str(), IN_CREATE);
    thread_ = std::thread([this] { catchJournals(); });
  }
  ~JournalCatcher() {
    stop();
    for (const int fd : opened_) ::close(fd);
    ::close(watch_);
  }
  JournalCatcher(const JournalCatcher&) = delete;
  JournalCatcher& operator=(const JournalCatcher&) = delete;

  // Stops watching.  The journals caught, as they are now.
  std::vector<struct stat> caught() {
    stop();
    std::vector<struct stat> facts;
    for (const int fd : opened_) {
      struct stat st {};
      if (::fstat(fd, &st) == 0) facts.push_back(st);
    }
    return facts;
  }
  // How many were gone before they could be opened.
  int missed() const { return missed_; }

 private:
  void stop() {
    if (!thread_.joinable()) return;
    // What is still queued.
    std::this_thread::sleep_for(50ms);
    done_ = true;
    thread_.join();
  }

  void catchJournals() {
    alignas(inotify_event) char buffer[4096];
    while (!done_) {
      pollfd ready{watch_, POLLIN, 0};
      if (::poll(&ready, 1, 10) <= 0) continue;
      const ssize_t n = ::read(watch_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if (name.ends_with(".journal")) {
          const int fd = ::open((folder_ + "/" + name).c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) {
            opened_.push_back(fd);
          } else {
            ++missed_;
          }
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::string folder_;
  int watch_ = -1;
  std::atomic<bool> done_ = false;
  std::vector<int> opened_;
  int missed_ = 0;
  std::thread thread_;
};

// What a run of an attack case showed.
struct Seen {
  ProcessResult run;
  double seconds = 0;
  std::vector<struct stat> journals;  // that the run made, caught as it left them
  int missed = 0;
};

struct Attack {
  const char* name;
  std::function<void(Scene&, std::vector<std::unique_ptr<HeldLock>>&)> arrange;
  const char* where;              // the folder of the run, which holds qbox11.qbl
  Person victim;                  // who runs the program
  bool saves;                     // SaveAndList, else ListOnly
  std::vector<std::string> kept;  // names that stay exactly as they were
  std::string line;               // about journals on the welcome screen, "" for none
  std::function<void(const Scene&, const Seen&)> check;  // anything else to check
};

// The record of an attack, with 50 names.
void sticky(Scene& s, unsigned recordOwner) {
  s.folder("shared", 0, 0, 01777);
  s.file("shared/qbox11.qbl", Old, recordOwner, recordOwner, 0644);
}

// Alice's 0640 record with a second name, so saved through a journal, in
// her folder that makes new files of another group; the journal must end
// up with `journal` as its ownership().
Attack journalInASetgidFolder(const char* name, unsigned recordGroup, const char* journal) {
  return {name,
          [recordGroup](Scene& s, auto&) {
            s.folder("setgid", Alice, OtherGroup, 02775);
            s.file("setgid/qbox11.qbl", Old, Alice, recordGroup, 0640);
            s.link("setgid/qbox11.qbl", "setgid/other.qbl");
          },
          "setgid",
          fixed(Alice),
          true,
          {},
          "",
          [journal](const Scene& s, const Seen& seen) {
            ASSERT_EQ(seen.journals.size(), 1U)
                << "journals caught; " << seen.missed << " gone before they could be opened";
            EXPECT_EQ(ownership(seen.journals.front()), journal);
            EXPECT_EQ(s.entries("setgid"), (std::vector<std::string>{"other.qbl", "qbox11.qbl"}));
            EXPECT_EQ(s.read("setgid/other.qbl"), OldSaved);
          }};
}

// Each case is run as the victim, whom the planted files must not make
// write anything they did not ask for, nor wait.
TEST(SharedFolderAttacks, NothingAnotherUserLeftBesideTheRecordDecidesWhatARunWrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users and run as them";
  const Attack cases[] = {
      {"bob's journal beside alice's record in a sticky folder",
       [](Scene& s, auto&) {
         sticky(s, Alice);
         s.file("shared/" + Planted, s.journalOf("shared/qbox11.qbl", BobsBytes), Bob, Bob, 0644);
       },
       "shared",
       fixed(Alice),
       false,
       {"shared/qbox11.qbl", "shared/" + Planted},
       BobsLine,
       nullptr},
      {"bob's link to alice's file in his folder, with his journal for it",
       [](Scene& s, auto&) {
         s.folder("home", Alice, Alice, 0755);
         s.file("home/notes.qbl", Old, Alice, Alice, 0644);
         s.folder("bobs", Bob, Bob, 0755);
         s.symlink("../home/notes.qbl", "bobs/qbox11.qbl", Bob);
         s.file("bobs/" + Planted, s.journalOf("home/notes.qbl", BobsBytes), Bob, Bob, 0644);
       },
       "bobs",
       fixed(Alice),
       false,
       {"home/notes.qbl", "bobs/" + Planted},
       BobsLine,
       nullptr},
      {"bob's link to a file of root's, run as root",
       [](Scene& s, auto&) {
         s.folder("system", 0, 0, 0755);
         s.file("system/rootfile", Old, 0, 0, 0644);
         s.folder("bobs", Bob, Bob, 0755);
         s.symlink("../system/rootfile", "bobs/qbox11.qbl", Bob);
         s.file("bobs/" + Planted, s.journalOf("system/rootfile", BobsBytes), Bob, Bob, 0644);
       },
       "bobs",
       Person{},
       false,
       {"system/rootfile", "bobs/" + Planted},
       BobsLine,
       nullptr},
      journalInASetgidFolder(
          "alice's journal in a setgid folder of another group, given her record's group", Alice,
          "1235:1235 0640"),
      journalInASetgidFolder(
          "... and where she may not give the record's group, the folder's without group read",
          StrangeGroup, "1235:4321 0600"),
      {"bob's file named like a new record, beside root's record in a sticky folder",
       [](Scene& s, auto&) {
         sticky(s, 0);
         s.file("shared/.qbox11.qbl.mynotes.tmp", "bob's notes\n", Bob, Bob, 0644);
         // A new file that a save of root's left when it died.
         s.file("shared/.qbox11.qbl.dead.tmp", Old, 0, 0, 0600);
       },
       "shared",
       Person{},
       true,
       {"shared/.qbox11.qbl.mynotes.tmp"},
       "",
       [](const Scene& s, const Seen&) {
         EXPECT_EQ(s.entries("shared"),
                   (std::vector<std::string>{".qbox11.qbl.mynotes.tmp", "qbox11.qbl"}));
       }},
      {"bob's locked junk named like a journal",
       [](Scene& s, std::vector<std::unique_ptr<HeldLock>>& locks) {
         sticky(s, Alice);
         s.file("shared/" + Planted, "junk\n", Bob, Bob, 0644);
         locks.push_back(
             std::make_unique<HeldLock>(s.path("shared/" + Planted), LOCK_EX, fixed(Bob)));
         ASSERT_TRUE(locks.back()->held());
       },
       "shared",
       fixed(Alice),
       true,
       {"shared/" + Planted},
       BobsLine,
       nullptr},
  };
  for (const Attack& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    std::vector<std::unique_ptr<HeldLock>> locks;
    ASSERT_NO_FATAL_FAILURE(c.arrange(scene, locks));
    std::vector<std::pair<std::string, std::string>> before;
    for (const std::string& name : c.kept) {
      before.emplace_back(factsOf(scene.path(name)), scene.read(name));
    }
    Seen seen;
    {
      JournalCatcher catcher(scene.path(c.where));
      const Clock::time_point start = Clock::now();
      seen.run = scene.run(c.where, c.victim, c.saves ? SaveAndList : ListOnly);
      seen.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      seen.journals = catcher.caught();
      seen.missed = catcher.missed();
    }
    ASSERT_NE(seen.run.exitStatus, 125) << "could not become the victim";
    EXPECT_EQ(seen.run.exitStatus, 0);
    EXPECT_HAS_ROWS(seen.run.output, welcomeRows(50, c.line));
    if (c.saves) {
      EXPECT_HAS_ROWS(seen.run.output, R"(
Save new data? y

View the contents of QBOX11.QBL? (y/N) y
)");
      EXPECT_EQ(scene.read(std::string(c.where) + "/qbox11.qbl"), OldSaved);
    }
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      EXPECT_EQ(factsOf(scene.path(c.kept[i])), before[i].first) << c.kept[i];
      EXPECT_EQ(scene.read(c.kept[i]), before[i].second) << c.kept[i];
    }
    // Nothing here is worth a wait: the only locks are on files the run
    // does not use.
    EXPECT_LT(seen.seconds, 3.0);
    if (c.check) c.check(scene, seen);
    std::printf("%s: %.3f s\n", c.name, seen.seconds);
  }
}

// Another program holds the folder's save lock or a shared lock on the
// record: after the wait a terminal run asks, and tries again or gives up.
TEST(SharedFolderWaits, ALockHeldPastTheWaitIsAskedAboutAtATerminal) {
  QB_REQUIRE_TMUX();
  struct Case {
    const char* name;
    bool recordLock;  // else the save lock
    std::string reply;
    bool saved;
  };
  const Case cases[] = {
      {"the save lock, released, Enter", false, "", true},
      {"a shared lock on the record, released, Enter", true, "", true},
      {"a shared lock on the record, Q", true, "q", false},
  };
  const std::string question = R"(
qbox11.qbl is in use by another program.  Hit <Enter> to try again, or Q to give
 up:)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    folder.write("qbox11.qbl", recordFile({"OLD1"}));
    TmuxOptions options;
    options.workDir = folder.path();
    TmuxSession s("exec " + builtProgram("quillbox"), options);
    ASSERT_TRUE(s.waitForText("Enter filename #2")) << s.screen();
    s.type("new.zip");
    s.press("Enter");
    ASSERT_TRUE(s.waitForText("Enter filename #3")) << s.screen();
    s.press("Enter");
    ASSERT_TRUE(s.waitForText("relist)")) << s.screen();
    s.type("y");
    s.press("Enter");
    ASSERT_TRUE(s.waitForText("Save new data?")) << s.screen();
    HeldLock lock(c.recordLock ? folder.file("qbox11.qbl") : folder.path(),
                  c.recordLock ? LOCK_SH : LOCK_EX);
    ASSERT_TRUE(lock.held());
    s.type("y");
    const Clock::time_point start = Clock::now();
    s.press("Enter");
    ASSERT_TRUE(s.waitForText("Q to give")) << s.screen();
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(waited, 4.5);
    EXPECT_LT(waited, 8.0);
    EXPECT_HAS_ROWS(s.screen(), "Save new data? y\n" + question);
    std::printf("%s: asked after %.3f s\n", c.name, waited);
    lock.release();
    if (!c.reply.empty()) s.type(c.reply);
    s.press("Enter");
    if (c.saved) {
      ASSERT_TRUE(s.waitForText("View the contents")) << s.screen();
      EXPECT_HAS_ROWS(s.screen(), question + R"(

View the contents of QBOX11.QBL? (y/N)
)");
      s.type("n");
      s.press("Enter");
      ASSERT_TRUE(s.waitForText("Thank you for your support!")) << s.screen();
    } else {
      ASSERT_TRUE(s.waitForText("Hit any key")) << s.screen();
      EXPECT_HAS_ROWS(s.screen(), question + " q\n\n" +
                                      reportLine({FailureCode::PermissionDenied, 370}) +
                                      "\n\nHit any key to return to system");
      std::this_thread::sleep_for(600ms);
      s.press("Enter");
    }
    EXPECT_EQ(s.waitForExit(), 0);
    EXPECT_EQ(folder.read("qbox11.qbl"),
              c.saved ? recordFile({"NEW.ZIP", "OLD1"}) : recordFile({"OLD1"}));
  }
}

// Keys from a pipe are no answer to the question: the wait ends in the
// report.
TEST(SharedFolderWaits, ARedirectedRunGivesUpWhenTheWaitRunsOut) {
  ScratchFolder folder;
  folder.write("qbox11.qbl", recordFile({"OLD1"}));
  HeldLock lock(folder.path(), LOCK_EX);
  ASSERT_TRUE(lock.held());
  const Clock::time_point start = Clock::now();
  const ProcessResult run = quillbox(folder, "new.zip\n\ny\ny\nn\n");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_HAS_ROWS(run.output,
                  "Save new data? y\n\n" + reportLine({FailureCode::PermissionDenied, 370}) + "\n");
  EXPECT_GE(seconds, 4.5);
  EXPECT_LT(seconds, 8.0);
  EXPECT_EQ(folder.read("qbox11.qbl"), recordFile({"OLD1"}));
  std::printf("gave up after %.3f s\n", seconds);
}

// A save of alice's own that was cut short: her next run completes it.
// Run as alice where the test may change user, else as the test's user.
TEST(SharedFolderOwnJournal, TheNextRunCompletesAnInterruptedSave) {
  struct Case {
    const char* name;
    std::string journal;
    int format;
    std::string recordHolds;  // when the save was cut short
  };
  const Case cases[] = {
      {"the record still old", Planted, 2, Old},
      {"the record half written", Planted, 2, New.substr(0, 300) + Old.substr(300)},
      {"a journal of the earlier format", ".qbox11.qbl.journal", 1, Old},
  };
  const bool root = ::geteuid() == 0;
  const unsigned self = root ? Alice : ::geteuid();
  const Person who = root ? fixed(Alice) : Person{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.folder("mine", self, self, 0755);
    scene.file("mine/qbox11.qbl", Old, self, self, 0644);
    struct stat st {};
    ASSERT_EQ(::stat(scene.path("mine/qbox11.qbl").c_str(), &st), 0);
    FileInfo info;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    scene.file("mine/" + c.journal, journalFor(info, Old, New, c.format), self, self, 0600);
    scene.rewrite("mine/qbox11.qbl", c.recordHolds);
    const ProcessResult run = scene.run("mine", who, ListOnly);
    ASSERT_NE(run.exitStatus, 125) << "could not become alice";
    EXPECT_HAS_ROWS(run.output, welcomeRows(51, ""));
    EXPECT_EQ(scene.read("mine/qbox11.qbl"), New);
    struct stat after {};
    ASSERT_EQ(::stat(scene.path("mine/qbox11.qbl").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, st.st_ino);
    EXPECT_EQ(scene.entries("mine"), std::vector<std::string>{"qbox11.qbl"});
  }
}

// Users and a group made for one test in the system's database (the
// program looks members of a group up by the user's name), removed again
// when the test ends, also when it fails.
class Accounts {
 public:
  Accounts() = default;
  ~Accounts() {
    for (auto user = users_.rbegin(); user != users_.rend(); ++user) {
      // With its user group, where useradd made one.
      shell("userdel " + *user + "; groupdel " + *user);
    }
    for (const std::string& group : groups_) shell("groupdel " + group);
  }
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  // Empty when it worked, else what the tool said.
  std::string addGroup(const std::string& name) {
    std::string said;
    if (shell("groupadd " + name, &said)) groups_.push_back(name);
    return said;
  }
  std::string addUser(const std::string& name, const std::string& group) {
    std::string said;
    if (shell("useradd -M -U -s /usr/sbin/nologin -G " + group + " " + name, &said)) {
      users_.push_back(name);
    }
    return said;
  }
  // The user as the system knows it, with all its groups.
  static Person person(const std::string& name) {
    const passwd* entry = ::getpwnam(name.c_str());
    if (entry == nullptr) return {};
    Person who{entry->pw_uid, {entry->pw_gid}};
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(name.c_str(), entry->pw_gid, groups.data(), &count) >= 0) {
      for (int i = 0; i < count; ++i) {
        if (groups[static_cast<std::size_t>(i)] != entry->pw_gid) {
          who.groups.push_back(groups[static_cast<std::size_t>(i)]);
        }
      }
    }
    return who;
  }

 private:
  static bool shell(const std::string& command, std::string* said = nullptr) {
    int status = 0;
    const std::string out = runCaptured({"sh", "-c", command + " 2>&1"}, &status);
    if (said != nullptr && status != 0) *said = command + ": " + out;
    return status == 0;
  }

  std::vector<std::string> users_;
  std::vector<std::string> groups_;
};

// Alice and bob, both in the group share, with names in the user database.
class SharedFolderGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to add users and a group to the system";
    // Names of this process's own, should two test processes run at once.
    const std::string tag = std::to_string(::getpid());
    shareName_ = "qbtestshare" + tag;
    bobName_ = "qbtestbob" + tag;
    std::string said = accounts_.addGroup(shareName_);
    if (said.empty()) said = accounts_.addUser("qbtestalice" + tag, shareName_);
    if (said.empty()) said = accounts_.addUser(bobName_, shareName_);
    if (!said.empty()) GTEST_SKIP() << "cannot add the test's users: " << said;
    alice_ = Accounts::person("qbtestalice" + tag);
    bob_ = Accounts::person(bobName_);
    const group* share = ::getgrnam(shareName_.c_str());
    ASSERT_NE(share, nullptr);
    share_ = share->gr_gid;
    ASSERT_EQ(alice_.groups.size(), 2U);
    ASSERT_EQ(bob_.groups.size(), 2U);
  }

  Accounts accounts_;
  std::string shareName_;
  std::string bobName_;
  Person alice_;
  Person bob_;
  unsigned share_ = 0;
};

// Bob's save of the record they share was cut short: alice's run completes
// it where bob may write the record, and leaves his journal where not.
TEST_F(SharedFolderGroups, AGroupMembersInterruptedSaveIsCompletedByAnother) {
  struct Case {
    const char* name;
    unsigned recordMode;  // of alice's record of the group
    unsigned journalMode;
    bool journalOfTheGroup;  // else of bob's own group
    bool used;
  };
  const Case cases[] = {
      {"bob's journal readable by the group", 0664, 0640, true, true},
      {"bob's journal readable by all", 0664, 0644, false, true},
      {"a record that the group may not write", 0644, 0644, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    scene.folder("shared", 0, share_, 02775);
    scene.file("shared/qbox11.qbl", Old, alice_.uid, share_, c.recordMode);
    const std::string journal = "shared/" + Planted;
    scene.file(journal, scene.journalOf("shared/qbox11.qbl", New), bob_.uid,
               c.journalOfTheGroup ? share_ : bob_.groups[0], c.journalMode);
    const std::string recordBefore = factsOf(scene.path("shared/qbox11.qbl"));
    const std::string identity = factsOf(scene.path("shared/qbox11.qbl"), false);
    const std::string journalBefore = factsOf(scene.path(journal));
    const ProcessResult run = scene.run("shared", alice_, ListOnly);
    ASSERT_NE(run.exitStatus, 125) << "could not become alice";
    if (c.used) {
      EXPECT_HAS_ROWS(run.output, welcomeRows(51, ""));
      EXPECT_EQ(scene.read("shared/qbox11.qbl"), New);
      EXPECT_EQ(scene.entries("shared"), std::vector<std::string>{"qbox11.qbl"});
      // Completed in place: the same file, owner, group and mode.
      EXPECT_EQ(factsOf(scene.path("shared/qbox11.qbl"), false), identity);
    } else {
      EXPECT_HAS_ROWS(run.output,
                      welcomeRows(50, "Not used: " + Planted + " of " + bobName_ + "."));
      EXPECT_EQ(scene.read("shared/qbox11.qbl"), Old);
      EXPECT_EQ(factsOf(scene.path("shared/qbox11.qbl")), recordBefore);
      EXPECT_EQ(factsOf(scene.path(journal)), journalBefore);
    }
  }
}

// In a sticky folder alice may not remove bob's journal once the record
// holds its new content: it is left without a word, and her saves go on.
TEST_F(SharedFolderGroups, AJournalThatCannotBeRemovedSaysNothingAndBlocksNoSave) {
  Scene scene;
  scene.folder("shared", 0, 0, 01777);
  scene.file("shared/qbox11.qbl", Old, alice_.uid, share_, 0664);
  scene.link("shared/qbox11.qbl", "shared/other.qbl");  // saved through a journal
  const std::string journal = "shared/" + Planted;
  scene.file(journal, scene.journalOf("shared/qbox11.qbl", New), bob_.uid, bob_.groups[0], 0644);
  scene.rewrite("shared/qbox11.qbl", New);  // bob's save got as far as the record
  const std::string journalBefore = factsOf(scene.path(journal));
  const std::string journalBytes = scene.read(journal);
  const std::string saved = recordFile(with(with(numberedNames(50), "A.ZIP"), "SECOND.ZIP"));

  const ProcessResult first = scene.run("shared", alice_, "second.zip\n\ny\ny\nn\n");
  ASSERT_NE(first.exitStatus, 125) << "could not become alice";
  EXPECT_HAS_ROWS(first.output, welcomeRows(51, ""));
  EXPECT_HAS_ROWS(first.output, R"(
Save new data? y

View the contents of QBOX11.QBL? (y/N) n
)");
  EXPECT_EQ(scene.read("shared/qbox11.qbl"), saved);
  EXPECT_EQ(scene.read("shared/other.qbl"), saved);
  EXPECT_EQ(scene.entries("shared"),
            (std::vector<std::string>{Planted, "other.qbl", "qbox11.qbl"}));

  // Stale now, and still not removable: the next run says nothing of it.
  const ProcessResult second = scene.run("shared", alice_, ListOnly);
  EXPECT_HAS_ROWS(second.output, welcomeRows(52, ""));
  EXPECT_EQ(scene.read("shared/qbox11.qbl"), saved);
  EXPECT_EQ(factsOf(scene.path(journal)), journalBefore);
  EXPECT_EQ(scene.read(journal), journalBytes);
}

}  // namespace
}  // namespace qb::test
