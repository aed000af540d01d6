// Quillbox in a real terminal (tmux): what a user sees and types, and the
// terminal left sane on every way out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "support/process.h"
#include "support/requirements.h"
#include "support/rows.h"
#include "support/run_harness.h"
#include "support/tmux_session.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// Drives the built quillbox inside a tmux session the way a user would. A typical test fills a
// scratch folder with a record file, starts the program there, and sends keys only after the text
// that asks for them has appeared. It then compares the screen, the exit status, the terminal
// modes and the record file. The order matters: the terminal modes and the final record are read
// once the program has ended, and the process id is read only after the first prompt, when the
// "pid" file must exist.
#define SKIP_WITHOUT_TMUX() QB_REQUIRE_TMUX()

// An empty record: a quoted heading, the count, and then no names. Lines end in CR LF, and the
// comparisons after a run are byte for byte.
const std::string Starter = "\"Downloads\"\r\n0\r\n";

std::string recordOf(int count) { return recordFile(numberedNames(count)); }

// Quillbox started in the folder, its process id written to "pid".
std::string quillboxCommand() {
  // The shell writes its own id and then becomes the program through exec, so the id in "pid" is
  // quillbox's own and signals sent to it reach no shell in between. The program's path stands
  // inside single quotes and so must not contain one.
  return "sh -c 'echo $$ > pid; exec " + builtProgram("quillbox") + "'";
}

// The variables come by value, so the loop can move them out without touching anything of the
// caller's.
TmuxOptions in(const ScratchFolder& folder,
               std::vector<std::pair<std::string, std::string>> extra = {}) {
  TmuxOptions options;
  options.workDir = folder.path();
  for (auto& e : extra) options.env.push_back(std::move(e));
  return options;
}

// Types a reply and Enter, then waits for `next` to appear.
void reply(TmuxSession& s, const std::string& text, const std::string& next) {
  // An empty text means a bare Enter, which takes the prompt's default or ends the entry of names.
  if (!text.empty()) s.type(text);
  s.press("Enter");
  // ASSERT_TRUE returns from this helper only, so the calling test goes on after a failure. Choose
  // a `next` that is not on the screen yet, or the wait cannot tell the new prompt from old text.
  ASSERT_TRUE(s.waitForText(next)) << "waiting for: " << next << "\n" << s.screen();
}

// Gives the list of problems and asserts nothing itself; callers compare it with "". It is called
// after waitForExit, when the modes are those the program left behind.
std::string expectSane(TmuxSession& s) { return TmuxSession::sttyProblems(s.sttyAfterExit()); }

// The key that ends the key wait.  Keys typed during its brief pause are
// thrown away, so it is pressed after the pause.
void pressAfterThePause(TmuxSession& s, const std::string& key = "Enter") {
  std::this_thread::sleep_for(600ms);
  s.press(key);
}

TEST(Terminal, ANewUsersWholeRun) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  // With 80 names recorded, the one name this run adds makes 81, one more than a listing page of 4
  // columns by 20 rows holds, so the second page is tested too.
  folder.write("qbox11.qbl", recordOf(80));
  TmuxSession s(quillboxCommand(), in(folder));
  ASSERT_TRUE(s.waitForText("Enter filename #81"));
  EXPECT_EQ(s.screen(),
            "Quillbox, version 1.1\n"
            "\n"
            "You have recorded 80 files.  Maximum capacity is 3000.\n"
            "\n"
            "Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.\n"
            "\n"
            "Enter filename #81 (or <Enter> to continue):");
  // Rows and columns count from 1 here: the prompt is the seventh line, its text has 44 characters
  // and a space follows, so the cursor waits in column 46.
  EXPECT_EQ(s.cursor(), std::make_pair(7, 46));
  // Typing with the editor: a typo fixed with Left and insert.
  s.type("aZIP");
  // Home and Right put the cursor on the Z, and IC (tmux's name for Insert) makes the dot push
  // "ZIP" along instead of replacing the Z. The entry becomes "a.ZIP".
  s.press("Home");
  s.press("Right");
  s.press("IC");
  s.type(".");
  s.press("End");
  reply(s, "", "Enter filename #82");
  // This name is already in the record. It is accepted here and still listed in the review; the
  // duplicate is dropped only after the sort.
  reply(s, "f0001.zip", "Enter filename #83");
  reply(s, "", "(M for more entries, Q to quit, L to relist)");
  EXPECT_EQ(s.screen(),
            "The filenames you just entered are:\n"
            "\n"
            "81 A.ZIP\n"
            "82 F0001.ZIP\n"
            "\n"
            "Is everything correct? (y/N)\n"
            "(M for more entries, Q to quit, L to relist)");
  // A bare Enter counts as the N of "(y/N)" and leads to the correction prompt, not to the save.
  reply(s, "", "Fix which entry? (81-82, or 0 for no change)");
  reply(s, "81", "Enter new data for filename #81 (<Enter> to delete it)");
  reply(s, "b.zip", "81 B.ZIP");
  reply(s, "y", "Save new data?");
  // Taken once the save question is up, so the sort and the duplicate notice are complete.
  // "Sorting." fills 8 of the 80 columns, which leaves room for 72 dots; the other 9 of the 81 go
  // on the next row.
  const std::string atSave = s.screen();
  // B.ZIP has 80 greater names in front of it: 81 passes, the dots running
  // on to the next row.
  EXPECT_HAS_ROWS(atSave, "(M for more entries, Q to quit, L to relist) y\n\nSorting." +
                              std::string(72, '.') + "\n" + std::string(9, '.') +
                              "\n\nF0001.ZIP was entered twice.  The duplicate has been removed."
                              "\n\nSave new data?");
  reply(s, "y", "View the contents of QBOX11.QBL? (y/N)");
  reply(s, "y", "Use <Print Screen> to produce a hard copy.  Hit <Enter>");
  reply(s, "", "<Enter> to continue or Q to quit:");
  const std::vector<std::string> page = s.rows();
  EXPECT_EQ(page[0].substr(0, 37), "Quillbox 1.1" + std::string(25, ' '));
  EXPECT_EQ(page[0].size(), 80U);
  // Entries run down the columns, 20 to each. B.ZIP sorts first and moves the old names up by one,
  // so entry 21 is F0020.ZIP.
  EXPECT_EQ(page[2],
            "1   B.ZIP            21  F0020.ZIP        41  F0040.ZIP        61  F0060.ZIP");
  EXPECT_EQ(page[23],
            "<Enter> to continue or Q to quit:                   81 files have been recorded.");
  reply(s, "", "End of listing.  Hit <Enter>");
  EXPECT_EQ(s.rows()[2], "81  F0080.ZIP");
  reply(s, "", "Thank you for your support!");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(expectSane(s), "");
  std::vector<std::string> names = numberedNames(80);
  // The expected record holds 81 names: the 80 old ones with B.ZIP in front, and F0001.ZIP just
  // once.
  names.insert(names.begin(), "B.ZIP");
  const std::string expected = recordFile(names);
  EXPECT_EQ(folder.read("qbox11.qbl"), expected);
}

TEST(Terminal, BreakEndsWithTheKeyWait) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  folder.write("qbox11.qbl", recordOf(57));
  TmuxSession s(quillboxCommand(), in(folder));
  ASSERT_TRUE(s.waitForText("Enter filename #58"));
  // This name is accepted but never saved, so the unchanged record at the end shows that a break
  // drops the session's entries.
  reply(s, "new.zip", "Enter filename #59");
  s.type("abc");
  s.press("C-c");
  ASSERT_TRUE(s.waitForText("Hit any key to return to system"));
  const std::vector<std::string> rows = s.rows();
  EXPECT_EQ(rows[7], "Enter filename #59 (or <Enter> to continue): abc*Break*");
  EXPECT_EQ(rows[8], "Hit any key to return to system");
  // Besides showing that the program waits, these 400 ms let the pause go by in which keys are
  // thrown away, so that the "x" below counts.
  EXPECT_FALSE(s.waitForExit(400ms).has_value()) << "ended before the key";
  s.type("x");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(expectSane(s), "");
  EXPECT_EQ(folder.read("qbox11.qbl"), recordOf(57));
}

TEST(Terminal, InterpreterThatCannotStartGivesTheReportAndKeyWait) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  // COMSPEC names a file that does not exist, so the directory command has nothing to start.
  TmuxSession s(quillboxCommand(), in(folder, {{"COMSPEC", folder.file("missing")}}));
  ASSERT_TRUE(s.waitForText("Enter filename #1"));
  reply(s, "x.zip", "Enter filename #2");
  reply(s, "dir", "Hit any key to return to system");
  EXPECT_HAS_ROWS(s.screen(), R"(
Enter filename #1 (or <Enter> to continue): x.zip
Enter filename #2 (or <Enter> to continue): dir

Illegal function call in line 58 of module QBOX11   at address 1000:03A0

Hit any key to return to system)");
  pressAfterThePause(s);
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(expectSane(s), "");
  EXPECT_EQ(folder.read("qbox11.qbl"), Starter);
}

TEST(Terminal, ShortcutRunsComspecWithTheCommandTextThenTheSameSlot) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  // 2995 names and one.zip make 2996, which leaves 4 of the 3000 places and brings up the warning
  // with that number.
  folder.write("qbox11.qbl", recordOf(2995));
  folder.write("fake.sh",
               "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > args\n"
               "echo 'FAKE LISTING LINE 1'\necho 'FAKE LISTING LINE 2'\n");
  ::chmod(folder.file("fake.sh").c_str(), 0755);
  TmuxSession s(quillboxCommand(), in(folder, {{"COMSPEC", folder.file("fake.sh")}}));
  ASSERT_TRUE(s.waitForText("Enter filename #2996"));
  reply(s, "one.zip", "Enter filename #2997");
  reply(s, "Zip", "FAKE LISTING LINE 2");
  // The awaited line comes from the interpreter, and the program prints its hint and prompt after
  // it. The screen has to settle before it is compared.
  ASSERT_TRUE(s.waitForStable());
  // The command text arrives as one argument after /C, and the extension keeps the case in which
  // it was typed.
  EXPECT_EQ(folder.read("args"), "[/C][dir *.Zip/w]");
  EXPECT_HAS_ROWS(s.screen(), R"(
WARNING: You have room for only 4 more filenames!
Enter filename #2997 (or <Enter> to continue): Zip
FAKE LISTING LINE 1
FAKE LISTING LINE 2
Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.


WARNING: You have room for only 4 more filenames!
Enter filename #2997 (or <Enter> to continue):)");
  s.press("C-c");
  ASSERT_TRUE(s.waitForText("Hit any key"));
  pressAfterThePause(s);
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(expectSane(s), "");
}

TEST(Terminal, OwnInterpreterListsZipFilesAndPagesDir) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  // One name in each case: the shortcut has to list both, and leave out the .txt files.
  folder.write("alpha.zip", "12345");
  folder.write("BETA.ZIP", "1");
  // Enough files for the DIR listing to outgrow the 25 rows and stop for a key.
  for (int i = 0; i < 150; ++i) folder.write("file" + std::to_string(i) + ".txt", "x");
  TmuxSession s(quillboxCommand(), in(folder, {}));
  ASSERT_TRUE(s.waitForText("Enter filename #1"));
  reply(s, "zip", "File(s)");
  ASSERT_TRUE(s.waitForStable());
  const std::string afterZip = s.screen();
  EXPECT_NE(afterZip.find("alpha.zip"), std::string::npos) << afterZip;
  EXPECT_NE(afterZip.find("BETA.ZIP"), std::string::npos) << afterZip;
  EXPECT_EQ(afterZip.find("file1.txt"), std::string::npos) << afterZip;
  reply(s, "dir", "Press any key to continue . . .");
  s.type(" ");
  ASSERT_TRUE(s.waitForText("File(s)"));
  // "File(s)" may still be on view from the first listing, so the screen must also come to rest
  // before the prompt's row is checked.
  ASSERT_TRUE(s.waitForStable());
  EXPECT_EQ(s.rows()[23], "Enter filename #1 (or <Enter> to continue):") << s.screen();
  // With no new names, Enter skips the review and the save and goes straight to the listing
  // question.
  reply(s, "", "View the contents of");
  reply(s, "n", "Thank you for your support!");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(expectSane(s), "");
}

TEST(Terminal, TerminationSignalsAtAPromptLeaveTheTerminalSane) {
  SKIP_WITHOUT_TMUX();
  for (int sig :
       {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGXCPU, SIGPROF}) {
    ScratchFolder folder;
    folder.write("qbox11.qbl", Starter);
    TmuxSession s(quillboxCommand(), in(folder));
    ASSERT_TRUE(s.waitForText("Enter filename #1"));
    // The signal is sent only after this text shows, so it arrives in the middle of editing a
    // line.
    s.type("partial");
    ASSERT_TRUE(s.waitForText("partial"));
    const pid_t pid = std::stoi(folder.read("pid"));
    ::kill(pid, sig);
    const auto status = s.waitForExit();
    ASSERT_TRUE(status.has_value()) << sig;
    // The status follows the shell convention of 128 plus the signal number: SIGTERM, 15, gives
    // 143.
    EXPECT_EQ(*status, 128 + sig) << sig;
    EXPECT_EQ(expectSane(s), "") << sig;
    EXPECT_EQ(folder.read("qbox11.qbl"), Starter);
  }
}

TEST(Terminal, RecordFileRemovedBeforeTheSaveIsCreated) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  TmuxSession s(quillboxCommand(), in(folder));
  ASSERT_TRUE(s.waitForText("Enter filename #1"));
  // The prompt shows that the record has been loaded. Removing the file now means that the save
  // has to create it, with the heading kept from the load.
  std::filesystem::remove(folder.file("qbox11.qbl"));
  reply(s, "late.zip", "Enter filename #2");
  reply(s, "", "relist)");
  reply(s, "y", "Save new data?");
  reply(s, "y", "View the contents of");
  reply(s, "n", "Thank you");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(folder.read("qbox11.qbl"), "\"Downloads\"\r\n1\r\n\"LATE.ZIP\"\r\n");
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"pid", "qbox11.qbl"}));
}

TEST(Terminal, NamesCannotInjectEscapeSequences) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  folder.write("qbox11.qbl",
               "\"H\"\r\n2\r\n\"\x1B[2J\x1B[31mRED\"\r\n\"\x07\x1B]0;title\x07X\"\r\n");
  TmuxSession s(quillboxCommand(), in(folder));
  ASSERT_TRUE(s.waitForText("Enter filename #3"));
  reply(s, "", "View the contents");
  reply(s, "y", "Hit <Enter>");
  reply(s, "", "End of listing.");
  const std::vector<std::string> rows = s.rows();
  // Control bytes appear as glyphs: ESC as a left arrow and BEL as a bullet. Had the terminal
  // obeyed them, the screen would have been cleared and these rows would differ.
  EXPECT_EQ(rows[2], "1   \u2190[2J\u2190[31mRED");
  EXPECT_EQ(rows[3], "2   \u2022\u2190]0;title\u2022X");
  s.press("Enter");
  EXPECT_EQ(s.waitForExit(), 0);
}

TEST(Terminal, TooSmallATerminalShowsANoticeAndResizingRedraws) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  TmuxSession s(quillboxCommand(), in(folder));
  ASSERT_TRUE(s.waitForText("Enter filename #1"));
  s.resize(60, 20);
  ASSERT_TRUE(s.waitForStable());
  const std::string small = s.screen();
  EXPECT_EQ(small, "Please make the terminal at least 80 columns by 24 rows.");
  s.resize(80, 25);
  ASSERT_TRUE(s.waitForText("Enter filename #1"));
  EXPECT_EQ(s.rows()[2], "You have recorded 0 files.  Maximum capacity is 3000.");
  s.press("C-c");
  ASSERT_TRUE(s.waitForText("Hit any key"));
  pressAfterThePause(s);
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(expectSane(s), "");
}

// Stopped from outside and continued, under a shell's job control: while
// the program is stopped the shell has the terminal and sets modes of its
// own; after "fg" the program must have raw mode again and show its screen
// exactly as before.  Without job control (no shell to hand the terminal
// to) a SIGTSTP is discarded and the program must simply go on.
TEST(Terminal, StoppedAndContinuedTheProgramTakesTheTerminalBackAndRedraws) {
  SKIP_WITHOUT_TMUX();
  struct Case {
    const char* name;
    int signal;
    bool underShell;
  };
  const Case cases[] = {
      {"SIGTSTP under a shell", SIGTSTP, true},
      {"SIGSTOP under a shell", SIGSTOP, true},
      {"SIGTSTP without job control", SIGTSTP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    folder.write("qbox11.qbl", Starter);
    std::unique_ptr<TmuxSession> session;
    if (c.underShell) {
      // No startup files are read and PS1 is fixed, so the prompt to wait for is known. An
      // interactive bash has job control.
      session =
          std::make_unique<TmuxSession>("bash --norc --noprofile -i", in(folder, {{"PS1", "$ "}}));
      ASSERT_TRUE(session->waitForText("$"));
      session->type(quillboxCommand());
      session->press("Enter");
    } else {
      session = std::make_unique<TmuxSession>(quillboxCommand(), in(folder));
    }
    TmuxSession& s = *session;
    ASSERT_TRUE(s.waitForText("Enter filename #1"));
    s.type("part");
    ASSERT_TRUE(s.waitForText("part"));
    ASSERT_TRUE(s.waitForStable());
    const std::string before = s.screen();
    const auto cursorBefore = s.cursor();
    const std::string tty = s.tmux({"display-message", "-p", "-t", "qb", "#{pane_tty}"});
    // tmux ends its answer with a newline, which must not become part of the device path.
    const std::string ttyPath = tty.substr(0, tty.find('\n'));
    const pid_t pid = std::stoi(folder.read("pid"));

    ::kill(pid, c.signal);
    if (c.underShell) {
      ASSERT_TRUE(waitForState(pid, 'T'));
      // bash's own notice shows that the shell has the terminal again; "fg" typed sooner could go
      // astray.
      ASSERT_TRUE(s.waitForText("Stopped")) << s.screen();
      s.type("fg");
      s.press("Enter");
      ASSERT_TRUE(waitForState(pid, 'S'));
    } else {
      // Nothing visible marks a discarded signal, so the test waits a fixed time and then checks
      // that the process is not stopped.
      std::this_thread::sleep_for(300ms);
      EXPECT_NE(processState(pid), 'T');
    }
    ASSERT_TRUE(s.waitForStable());
    // The shell's notice and the typed "fg" were written over the program's screen, so equality
    // here requires a full redraw.
    EXPECT_EQ(s.screen(), before);
    EXPECT_EQ(s.cursor(), cursorBefore);
    const std::string problems =
        TmuxSession::sttyProblems(runCaptured({"stty", "-a", "-F", ttyPath}));
    // Problems are wanted here: the program is still running, and each of these flags is a
    // departure from sane modes that raw mode needs.
    for (const char* flag : {"-echo", "-icanon", "-isig"}) {
      EXPECT_NE(problems.find(flag), std::string::npos) << "raw mode lacks " << flag;
    }
    // Finishing "part" with "ial" shows that the half-typed line outlived the stop.
    reply(s, "ial", "Enter filename #2");
    EXPECT_HAS_ROWS(s.screen(), "Enter filename #1 (or <Enter> to continue): partial");
    s.press("C-c");
    ASSERT_TRUE(s.waitForText("Hit any key"));
    pressAfterThePause(s);
    if (c.underShell) {
      std::this_thread::sleep_for(300ms);
      // The session ends with the shell, not with quillbox, so the shell passes the program's
      // status on as its own.
      s.type("exit $?");
      s.press("Enter");
    }
    EXPECT_EQ(s.waitForExit(), 0);
    EXPECT_EQ(expectSane(s), "");
  }
}

}  // namespace
}  // namespace qb::test
