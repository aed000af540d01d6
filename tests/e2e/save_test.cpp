// The save of the built program on a real file system, as users meet it:
// two runs in one folder, a link swapped under a run, a hard-linked record,
// a record of another user, and the folders, disks and links that let the
// file itself be written.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "console/report.h"
#include "support/process.h"
#include "support/rows.h"
#include "support/run_harness.h"
#include "support/tmux_session.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

#define SKIP_WITHOUT_TMUX() \
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed"

// A user and group that exist nowhere but in these tests.
constexpr unsigned OtherUser = 1234;
constexpr unsigned OtherGroup = 4321;
constexpr unsigned Saver = 1235;

const std::string Starter = "\"Downloads\"\r\n0\r\n";

TmuxOptions in(const ScratchFolder& folder) {
  TmuxOptions options;
  options.workDir = folder.path();
  return options;
}

// Types a reply and Enter, then waits for `next` to appear.
void reply(TmuxSession& s, const std::string& text, const std::string& next) {
  if (!text.empty()) s.type(text);
  s.press("Enter");
  ASSERT_TRUE(s.waitForText(next)) << "waiting for: " << next << "\n" << s.screen();
}

// A set-up call that returns 0 or -1 with errno: one that fails ends the
// test with the call and the reason, instead of letting it go on without
// its fixture.
#define ASSERT_SETUP(call) ASSERT_EQ((call), 0) << #call << ": " << std::strerror(errno)

// Everyone may enter the scratch folder (mkdtemp makes it the owner's
// alone), so that runs as other users reach their files.
void openToAll(const ScratchFolder& folder, mode_t mode = 0777) {
  ASSERT_SETUP(::chmod(folder.path().c_str(), mode));
}

TEST(SaveTogether, TwoRunsInOneFolderKeepAllFiveNames) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  folder.write("qbox11.qbl", recordFile({"OLD1", "OLD2"}));
  const std::string command = "exec " + builtProgram("quillbox");
  TmuxSession a(command, in(folder));
  TmuxSession b(command, in(folder));
  ASSERT_TRUE(a.waitForText("Enter filename #3"));
  ASSERT_TRUE(b.waitForText("Enter filename #3"));
  reply(a, "left1", "Enter filename #4");
  reply(a, "left2", "Enter filename #5");
  reply(a, "", "relist)");
  reply(a, "y", "Save new data?");
  reply(b, "right1", "Enter filename #4");
  reply(b, "", "relist)");
  reply(b, "y", "Save new data?");
  reply(a, "y", "View the contents of QBOX11.QBL? (y/N)");
  reply(b, "y", "View the contents of QBOX11.QBL? (y/N)");
  EXPECT_EQ(a.screen().find("was changed since"), std::string::npos) << a.screen();
  const std::vector<std::string> rows = b.rows();
  const auto question = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
    return row.rfind("View the contents", 0) == 0;
  });
  ASSERT_GE(question - rows.begin(), 3);
  EXPECT_EQ(std::vector<std::string>(question - 3, question + 1),
            (std::vector<std::string>{
                "Save new data? y",
                "qbox11.qbl was changed since it was loaded; its names were kept.",
                "",
                "View the contents of QBOX11.QBL? (y/N)",
            }))
      << b.screen();
  reply(a, "", "Thank you for your support!");
  reply(b, "", "Thank you for your support!");
  EXPECT_EQ(a.waitForExit(), 0);
  EXPECT_EQ(b.waitForExit(), 0);
  EXPECT_EQ(folder.read("qbox11.qbl"), recordFile({"LEFT1", "LEFT2", "OLD1", "OLD2", "RIGHT1"}));
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"qbox11.qbl"});
}

// With the record in a shared sticky folder, its owner swaps it for a link
// to the saver's private file between the saver's load and save.
TEST(SaveTogether, ARecordSwappedForALinkIsNotWrittenThrough) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  const bool root = ::geteuid() == 0;
  std::filesystem::create_directory(folder.file("shared"));
  std::filesystem::create_directory(folder.file("home"));
  const std::string record = folder.file("shared/qbox11.qbl");
  const std::string victim = folder.file("home/private.qbl");
  const std::string privateBytes = recordFile({"SECRET.DOC"}, "Private");
  folder.write("shared/qbox11.qbl", recordFile({"OLD1"}));
  folder.write("home/private.qbl", privateBytes);
  ASSERT_SETUP(::chmod(victim.c_str(), 0600));
  std::string command = "exec " + builtProgram("quillbox");
  std::string why;
  const std::string forAnyone = programForAnyone("quillbox", &why);
  if (root && forAnyone.empty()) GTEST_SKIP() << why;
  if (root) {
    // The saver is another user than the record's owner.
    ASSERT_NO_FATAL_FAILURE(openToAll(folder, 0755));
    ASSERT_SETUP(::chmod(folder.file("shared").c_str(), 01777));
    ASSERT_SETUP(::chown(record.c_str(), OtherUser, OtherUser));
    ASSERT_SETUP(::chmod(record.c_str(), 0666));
    ASSERT_SETUP(::chown(folder.file("home").c_str(), Saver, Saver));
    ASSERT_SETUP(::chown(victim.c_str(), Saver, Saver));
    command = "exec setpriv --reuid=" + std::to_string(Saver) +
              " --regid=" + std::to_string(Saver) + " --clear-groups " + forAnyone;
  }
  TmuxOptions options;
  options.workDir = folder.file("shared");
  TmuxSession s(command, options);
  ASSERT_TRUE(s.waitForText("Enter filename #2")) << s.screen();
  reply(s, "new.zip", "Enter filename #3");
  reply(s, "", "relist)");
  reply(s, "y", "Save new data?");
  std::filesystem::remove(record);
  std::filesystem::create_symlink(victim, record);
  reply(s, "y", "Hit any key to return to system");
  EXPECT_HAS_ROWS(s.screen(), "Save new data? y\n\n" +
                                  reportLine({FailureCode::PathFileAccessError, 370}) +
                                  "\n\nHit any key to return to system");
  std::this_thread::sleep_for(600ms);
  s.press("Enter");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(folder.read("home/private.qbl"), privateBytes);
  EXPECT_TRUE(std::filesystem::is_symlink(record));
}

TEST(SaveIdentity, AHardLinkedRecordIsSavedThroughBothNames) {
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  ASSERT_EQ(::link(folder.file("qbox11.qbl").c_str(), folder.file("other.qbl").c_str()), 0);
  const ProcessResult run = quillbox(folder, "new.zip\n\ny\ny\nn\n");
  EXPECT_EQ(run.exitStatus, 0);
  struct stat st {};
  ASSERT_EQ(::stat(folder.file("qbox11.qbl").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2U);
  const std::string saved = "\"Downloads\"\r\n1\r\n\"NEW.ZIP\"\r\n";
  EXPECT_EQ(folder.read("qbox11.qbl"), saved);
  EXPECT_EQ(folder.read("other.qbl"), saved);
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"other.qbl", "qbox11.qbl"}));
}

// The program run as `user`, in `group` only, in the folder, on the input;
// from a copy every user may reach.
ProcessResult quillboxAs(unsigned user, unsigned group, const ScratchFolder& folder,
                         const std::string& input) {
  ProcessOptions options;
  options.directory = folder.path();
  options.input = input;
  options.inChild = [user, group] {
    const gid_t groups[] = {static_cast<gid_t>(group)};
    if (::setgroups(1, groups) != 0 || ::setgid(group) != 0 || ::setuid(user) != 0) ::_exit(125);
  };
  return runProgram(programForAnyone("quillbox"), options);
}

TEST(SaveIdentity, AnotherUsersRecordSavedThroughGroupWriteKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  std::string why;
  if (programForAnyone("quillbox", &why).empty()) GTEST_SKIP() << why;
  ScratchFolder folder;
  ASSERT_NO_FATAL_FAILURE(openToAll(folder, 0775));
  ASSERT_SETUP(::chown(folder.path().c_str(), OtherUser, OtherGroup));
  folder.write("qbox11.qbl", Starter);
  ASSERT_SETUP(::chown(folder.file("qbox11.qbl").c_str(), OtherUser, OtherGroup));
  ASSERT_SETUP(::chmod(folder.file("qbox11.qbl").c_str(), 0664));
  // The saver shares the group, which may write the file and the folder.
  const ProcessResult run = quillboxAs(Saver, OtherGroup, folder, "new.zip\n\ny\ny\nn\n");
  ASSERT_NE(run.exitStatus, 125) << "could not become the saver";
  EXPECT_HAS_ROWS(run.output, "Save new data? y\n\nView the contents of QBOX11.QBL? (y/N) n\n");
  struct stat st {};
  ASSERT_EQ(::stat(folder.file("qbox11.qbl").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, OtherUser);
  EXPECT_EQ(st.st_gid, OtherGroup);
  EXPECT_EQ(st.st_mode & 07777, 0664U);
  EXPECT_EQ(folder.read("qbox11.qbl"), "\"Downloads\"\r\n1\r\n\"NEW.ZIP\"\r\n");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"qbox11.qbl"});
  // And the owner's own next save works.
  const ProcessResult owners = quillboxAs(OtherUser, OtherGroup, folder, "own.zip\n\ny\ny\nn\n");
  EXPECT_HAS_ROWS(owners.output, "Save new data? y\n\nView the contents of QBOX11.QBL? (y/N) n\n");
  EXPECT_EQ(folder.read("qbox11.qbl"), "\"Downloads\"\r\n2\r\n\"NEW.ZIP\"\r\n\"OWN.ZIP\"\r\n");
}

// A record that the save will refuse is told of on the welcome screen,
// before anything is typed; the save then fails as it would have.
TEST(SaveIdentity, ARecordTheSaveWillRefuseIsToldOfBeforeTyping) {
  struct Case {
    const char* name;
    mode_t mode;
    bool asNobody;  // else as the test's user
  };
  const Case cases[] = {
      {"no write bit", 0444, false},
      {"another user's, not writable by others", 0644, true},
  };
  std::string why;
  const std::string forAnyone = programForAnyone("quillbox", &why);
  for (const Case& c : cases) {
    if (c.asNobody && (::geteuid() != 0 || forAnyone.empty())) {
      std::printf("%s: not run, %s\n", c.name, ::geteuid() != 0 ? "needs root" : why.c_str());
      continue;
    }
    ScratchFolder folder;
    openToAll(folder, 0755);
    folder.write("qbox11.qbl", Starter);
    ::chmod(folder.file("qbox11.qbl").c_str(), c.mode);
    ProcessOptions options;
    options.directory = folder.path();
    options.input = "new.zip\n\ny\ny\n";
    options.inChild = [&c] {
      if (c.asNobody && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
    };
    const ProcessResult run =
        runProgram(c.asNobody ? forAnyone : builtProgram("quillbox"), options);
    ASSERT_NE(run.exitStatus, 125) << c.name << ": could not become nobody";
    EXPECT_HAS_ROWS(run.output, R"(
You have recorded 0 files.  Maximum capacity is 3000.
qbox11.qbl may not be written: names typed now cannot be saved.

Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.
)") << c.name;
    EXPECT_HAS_ROWS(run.output, "Save new data? y\n\n" +
                                    reportLine({FailureCode::PathFileAccessError, 370}) + "\n")
        << c.name;
    EXPECT_EQ(folder.read("qbox11.qbl"), Starter) << c.name;
  }
}

// A situation made by a shell script run as root in a scratch folder (in a
// mount namespace of its own when it mounts a small disk): the script
// makes the record under $W (which starts as the smallest record, or as
// the file "seed" when there is one), then runs the program $Q in $W on
// the input "new.zip, save, show the listing", as the saver 1235 where it
// puts $AS in front.
struct Situation {
  const char* name;
  std::string script;
  bool mounts = false;
  bool otherSaver = false;
};

struct SituationRun {
  std::string failure;  // of the script itself
  std::string output;   // of the program
  std::string before;   // the record before the program ran
  std::string after;    // and after
  std::string entries;  // the folder's names after
  // What the run said after the save question: "saved", or its report line.
  std::string said() const {
    const auto at = output.find("Save new data? y\n\n");
    if (at == std::string::npos) return "(no save)";
    const std::string line = output.substr(at + 18, output.find('\n', at + 18) - at - 18);
    return line.rfind("View the contents", 0) == 0 ? "saved" : line;
  }
};

SituationRun runSituation(const Situation& c, const std::string& seed = "") {
  ScratchFolder folder;
  openToAll(folder, 0755);
  std::filesystem::create_directory(folder.file("w"));
  std::string names;
  for (const std::string& n : numberedNames(2999)) names += n + "\n";
  folder.write("names", names);
  if (!seed.empty()) folder.write("seed", seed);
  folder.write("w/qbox11.qbl", Starter);
  folder.write("input", "new.zip\n\ny\ny\ny\n\n\n");
  folder.write("output", "");
  ::chmod(folder.file("output").c_str(), 0666);
  const std::string as = c.otherSaver ? "setpriv --reuid=" + std::to_string(Saver) +
                                            " --regid=" + std::to_string(Saver) + " --clear-groups"
                                      : "";
  const std::string script = "set -e; cd " + folder.path() + "; W=" + folder.file("w") +
                             "; Q=" + programForAnyone("quillbox") + "; AS='" + as + "'\n" +
                             c.script + "\n" +
                             "cat $W/qbox11.qbl > ../after; ls -A $W > ../entries\n";
  std::vector<std::string> argv = {"sh", "-c", script};
  if (c.mounts) argv.insert(argv.begin(), {"unshare", "-m", "--propagation", "private"});
  SituationRun run;
  int status = 0;
  const std::string out = runCaptured(argv, &status);
  if (status != 0) run.failure = "the script failed (" + std::to_string(status) + ")\n" + out;
  run.output = folder.read("output");
  run.before = folder.read("before");
  run.after = folder.read("after");
  run.entries = folder.read("entries");
  return run;
}

// Record lines: the big record of 2999 names, some 48 kB, made in $W.
const std::string MakeBig =
    "awk 'BEGIN{printf \"\\\"Downloads\\\"\\r\\n2999\\r\\n\"} {printf \"\\\"%s\\\"\\r\\n\", $0}' "
    "names > $W/qbox11.qbl";
const std::string RunIt = "cd $W; cp qbox11.qbl ../before; $AS $Q < ../input > ../output";

// The situations in which the old save refused although the file itself
// could be written: each is saved now.
TEST(SaveIdentity, WhereTheFileItselfCanBeWrittenTheSaveSucceeds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount small disks and act as other users";
  struct Case {
    Situation situation;
    int names;  // in the record before the run
  };
  const Case cases[] = {
      {{"writable record in a folder the saver cannot write",
        "chmod 0666 $W/qbox11.qbl; chmod 0555 $W; " + RunIt, false, true},
       0},
      {{"... and reached through a symbolic link",
        "mkdir store; mv $W/qbox11.qbl store/real.qbl; chmod 0666 store/real.qbl;"
        " ln -s ../store/real.qbl $W/qbox11.qbl; chmod 0555 $W store; " +
            RunIt,
        false, true},
       0},
      {{"sticky folder, 0666 record of another user",
        "chmod 1777 $W; chown 1234:1234 $W/qbox11.qbl; chmod 0666 $W/qbox11.qbl; " + RunIt, false,
        true},
       0},
      {{"20 kB free, 48 kB record",
        "mount -t tmpfs -o size=68k tmpfs $W; " + MakeBig +
            "; dd if=/dev/zero of=$W/fill bs=4096 count=$(( $(stat -f -c %a $W) - 5 )) "
            "2>/dev/null; " +
            RunIt + "; rm $W/fill",
        true},
       2999},
      {{"no free inode",
        "mount -t tmpfs -o size=1m,nr_inodes=2 tmpfs $W; " + MakeBig + "; " + RunIt, true},
       2999},
      {{"/proc not mounted", "umount -l /proc; " + RunIt, true}, 0},
      {{"symbolic link to a 250-character name",
        "n=$(printf 'r%.0s' $(seq 250)); mv $W/qbox11.qbl $W/$n; ln -s $n $W/qbox11.qbl; " + RunIt},
       0},
  };
  for (const Case& c : cases) {
    const char* name = c.situation.name;
#ifdef QB_SANITIZED
    if (std::string(name) == "/proc not mounted") {
      std::printf("%s: not run, the sanitizers' runtime needs /proc to start\n", name);
      continue;
    }
#endif
    const SituationRun run = runSituation(c.situation);
    if (!run.failure.empty()) {
      ADD_FAILURE() << name << ": " << run.failure;
      continue;
    }
    EXPECT_EQ(run.said(), "saved") << name;
    EXPECT_NE(run.after.find("\"NEW.ZIP\"\r\n"), std::string::npos) << name;
    // Whole: as many name lines as its count says, one more than before.
    const int count = std::atoi(run.after.c_str() + run.after.find("\r\n") + 2);
    EXPECT_EQ(count, c.names + 1) << name;
    EXPECT_EQ(std::count(run.after.begin(), run.after.end(), '\n'), count + 2) << name;
    EXPECT_EQ(run.entries.find(".journal"), std::string::npos) << name << ": " << run.entries;
    EXPECT_EQ(run.entries.find(".tmp"), std::string::npos) << name << ": " << run.entries;
    std::printf("%s: %s\n", name, run.said().c_str());
  }
}

// Where the file itself refuses, nothing of it changes.
TEST(SaveIdentity, WhereTheFileItselfRefusesItIsLeftAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk";
  // A record that fills its last block of the disk to the byte: 2999 names
  // and a header that makes it 40960 bytes, ten blocks of 4 kB.
  std::vector<std::string> names = numberedNames(2999);
  const std::string seed = recordFile(names, std::string(40960 - 38993 - 4, 'H'));
  ASSERT_EQ(seed.size(), 40960U);
  const std::pair<Situation, std::string> cases[] = {
      {{"read-only record", "chmod 0444 $W/qbox11.qbl; " + RunIt, false, true},
       "Path/File access error in line 370 "},
      {{"full disk, no room even in place",
        "mount -t tmpfs -o size=1m tmpfs $W; cp seed $W/qbox11.qbl;"
        " dd if=/dev/zero of=$W/fill bs=4096 count=$(stat -f -c %a $W) 2>/dev/null; " +
            RunIt + "; rm $W/fill",
        true},
       "Disk full in line 370 "},
  };
  for (const auto& [situation, report] : cases) {
    const SituationRun run = runSituation(situation, seed);
    if (!run.failure.empty()) {
      ADD_FAILURE() << situation.name << ": " << run.failure;
      continue;
    }
    EXPECT_EQ(run.said().rfind(report, 0), 0U) << situation.name << ": " << run.said();
    EXPECT_FALSE(run.before.empty()) << situation.name;
    EXPECT_EQ(run.after, run.before) << situation.name;
    EXPECT_EQ(run.entries, "qbox11.qbl\n") << situation.name;
    std::printf("%s: %s\n", situation.name, run.said().c_str());
  }
}

}  // namespace
}  // namespace qb::test
