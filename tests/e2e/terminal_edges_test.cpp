// Quillbox in a real terminal (tmux) where it shares the terminal with the
// command interpreter, or meets a terminal unlike an 80 x 25 UTF-8 xterm.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "entry/driver.h"
#include "support/latin1_locale.h"
#include "support/process.h"
#include "support/rows.h"
#include "support/run_harness.h"
#include "support/tmux_session.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

#define SKIP_WITHOUT_TMUX() \
  if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed"

const std::string Starter = "\"Downloads\"\r\n0\r\n";

// Quillbox started in the folder: its process id goes to "pid", its exit
// status to "qbstatus", and `after` runs in the pane when it has ended.  The
// shell around it outlives a typed Ctrl+C (a SIGINT to the whole group where
// the terminal keeps its normal mode), as an interactive shell would.
std::string quillboxThen(const std::string& after = "") {
  return "trap : INT QUIT; stty -a > stty.before; sh -c 'echo $$ > pid; exec " +
         builtProgram("quillbox") + "'; echo $? > qbstatus" + (after.empty() ? "" : "; " + after);
}

TmuxOptions in(const ScratchFolder& folder,
               std::vector<std::pair<std::string, std::string>> extra = {}, int columns = 80,
               int rows = 25) {
  TmuxOptions options;
  options.workDir = folder.path();
  for (auto& e : extra) options.env.push_back(std::move(e));
  options.columns = columns;
  options.rows = rows;
  return options;
}

void reply(TmuxSession& s, const std::string& text, const std::string& next) {
  if (!text.empty()) s.type(text);
  s.press("Enter");
  ASSERT_TRUE(s.waitForText(next)) << "waiting for: " << next << "\n" << s.screen();
}

// Everything the program in the pane writes from now on goes to `path`.
void logOutput(TmuxSession& s, const std::string& path) {
  s.tmux({"pipe-pane", "-O", "-t", "qb", "cat >> '" + path + "'"});
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string format(TmuxSession& s, const std::string& what) {
  std::string out = s.tmux({"display-message", "-p", "-t", "qb", what});
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The key that ends the key wait, pressed after its pause.
void pressAfterThePause(TmuxSession& s, const std::string& key = "Enter") {
  std::this_thread::sleep_for(600ms);
  s.press(key);
}

// The rows from..to (1-based) of the pane, joined by newlines.
std::string band(TmuxSession& s, int from, int to) {
  const std::vector<std::string> rows = s.rows();
  std::string out;
  for (int r = from; r <= to; ++r) out += rows[static_cast<std::size_t>(r - 1)] + "\n";
  return out;
}

// What in `bytes` (UTF-8 expected) a terminal would obey or could be
// fooled by: C1 controls, bytes that are no UTF-8, bidirectional controls.
std::string dangerousIn(const std::string& bytes) {
  std::string found;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    char32_t cp = length == 0 ? 0 : b & (0x7F >> length);
    bool valid = length > 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (!valid) {
      found += "byte " + std::to_string(b) + " at " + std::to_string(i) + "; ";
      ++i;
      continue;
    }
    if (cp <= 0x9F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069)) {
      found +=
          "U+" + std::to_string(static_cast<unsigned long>(cp)) + " at " + std::to_string(i) + "; ";
    }
    i += length;
  }
  return found;
}

TEST(TerminalEdges, NamesWithControlAndEightBitBytesAreListedSafely) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  folder.write(
      "\xc2\x9b"
      "2J\xc2\x9b"
      "7mX.zip",
      "");
  folder.write("raw\x9b\xff.zip", "");
  folder.write(
      "fig\xe2\x80\xae"
      "piz.exe.zip",
      "");
  folder.write("caf\xc3\xa9.zip", "");
  TmuxSession s(quillboxThen(), in(folder));
  ASSERT_TRUE(s.waitForText("Enter filename #1"));
  logOutput(s, folder.file("log"));
  reply(s, "zip", "0 Dir(s)");
  ASSERT_TRUE(s.waitForStable());
  EXPECT_EQ(band(s, 7, 15),
            "Enter filename #1 (or <Enter> to continue): zip\n"
            "\n"
            " Directory of " +
                folder.path() +
                "\n"
                "\n"
                "caf\xc3\xa9.zip        fig?piz.exe.zip raw??.zip       ?2J?7mX.zip\n"
                "4 File(s)  0 bytes\n"
                "0 Dir(s)\n"
                "Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.\n"
                "\n");
  const std::string log = readFile(folder.file("log"));
  EXPECT_NE(log.find("caf\xc3\xa9.zip"), std::string::npos) << log;
  EXPECT_EQ(dangerousIn(log), "");
  EXPECT_EQ(log.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(log.find("\x1b[7m"), std::string::npos);
  s.press("C-c");
  ASSERT_TRUE(s.waitForText("Hit any key"));
  pressAfterThePause(s);
  ASSERT_TRUE(s.waitForExit().has_value());
  EXPECT_EQ(folder.read("qbstatus"), "0\n");
}

// The process that `parent` started, if any ("quillbox-cmd" while a
// listing runs).
pid_t childOf(pid_t parent) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) return std::stoi(name);
  }
  return 0;
}

// Ended from outside at the pause of a listing: no interpreter is left
// behind, the terminal's modes are as before, and the whole terminal
// scrolls again (not only the 25 rows the listing scrolled in).
TEST(TerminalEdges, TerminationSignalsDuringAListingLeaveNoInterpreterAndASaneTerminal) {
  SKIP_WITHOUT_TMUX();
  // Without a process group of its own for the interpreter, the program
  // ignores SIGQUIT while it waits, as it would a typed Ctrl+\ (see the
  // manual page).
  std::vector<int> signals = {SIGTERM, SIGHUP};
  if (QB_HAVE_SPAWN_TCSETPGRP) signals.push_back(SIGQUIT);
  for (int sig : signals) {
    SCOPED_TRACE(sig);
    ScratchFolder folder;
    folder.write("qbox11.qbl", Starter);
    for (int i = 0; i < 300; ++i) folder.write("f" + std::to_string(i) + ".txt", "");
    TmuxSession s(quillboxThen("seq 1 40"), in(folder, {}, 80, 30));
    ASSERT_TRUE(s.waitForText("Enter filename #1"));
    reply(s, "dir", "Press any key to continue");
    const pid_t quillbox = std::stoi(folder.read("pid"));
    const pid_t interpreter = childOf(quillbox);
    ASSERT_GT(interpreter, 0);
    ::kill(quillbox, sig);
    ASSERT_TRUE(s.waitForExit().has_value());
    EXPECT_EQ(std::stoi(folder.read("qbstatus")), 128 + sig);
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(interpreter)))
        << "the interpreter is still there";
    EXPECT_EQ(s.sttyAfterExit(), folder.read("stty.before"));
    ASSERT_TRUE(s.waitForStable());
    const std::vector<std::string> rows = s.rows();
    EXPECT_EQ(rows[28], "40") << s.screen();
    EXPECT_EQ(rows[0], "12") << s.screen();
    EXPECT_EQ(folder.read("qbox11.qbl"), Starter);
  }
}

// Ctrl+Z at the interpreter's pause stops the interpreter, and the program
// with it, as one job of the shell, which gets a terminal in its normal
// mode; "fg" continues both, the pause still waiting for its key.
TEST(TerminalEdges, CtrlZDuringAListingStopsItAsOneJob) {
  SKIP_WITHOUT_TMUX();
  if (!QB_HAVE_SPAWN_TCSETPGRP) {
    GTEST_SKIP() << "built without a process group of its own for the interpreter, so the "
                    "shell gets the hand-over's terminal (see the manual page)";
  }
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  for (int i = 0; i < 300; ++i) folder.write("f" + std::to_string(i) + ".txt", "");
  TmuxSession s("bash --norc --noprofile -i", in(folder, {{"PS1", "$ "}}, 80, 30));
  ASSERT_TRUE(s.waitForText("$"));
  s.type("sh -c 'echo $$ > pid; exec " + builtProgram("quillbox") + "'");
  s.press("Enter");
  ASSERT_TRUE(s.waitForText("Enter filename #1"));
  reply(s, "dir", "Press any key to continue");
  EXPECT_EQ(format(s, "#{scroll_region_lower}"), "24");  // rows 1-25 during the listing
  const pid_t quillbox = std::stoi(folder.read("pid"));
  const pid_t interpreter = childOf(quillbox);
  ASSERT_GT(interpreter, 0);
  s.press("C-z");
  ASSERT_TRUE(waitForState(interpreter, 'T'));
  ASSERT_TRUE(waitForState(quillbox, 'T'));
  ASSERT_TRUE(s.waitForText("Stopped")) << s.screen();
  // The shell has the whole terminal.
  EXPECT_EQ(format(s, "#{scroll_region_lower}"), "29");
  s.type("fg");
  s.press("Enter");
  ASSERT_TRUE(waitForState(interpreter, 'S'));
  ASSERT_TRUE(waitForState(quillbox, 'S'));
  std::this_thread::sleep_for(100ms);
  s.type("x");  // the first pause
  ASSERT_TRUE(s.waitForText("f1"));
  s.type("x");  // the second
  ASSERT_TRUE(s.waitForText("0 Dir(s)"));
  ASSERT_TRUE(s.waitForStable());
  EXPECT_EQ(s.rows()[23], "Enter filename #1 (or <Enter> to continue):") << s.screen();
  s.press("C-c");
  ASSERT_TRUE(s.waitForText("Hit any key"));
  pressAfterThePause(s);
  std::this_thread::sleep_for(300ms);
  s.type("exit $?");
  s.press("Enter");
  EXPECT_EQ(s.waitForExit(), 0);
  EXPECT_EQ(TmuxSession::sttyProblems(s.sttyAfterExit()), "");
}

TEST(TerminalEdges, NamesTypedAroundAListingAreEntered) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  folder.write("slow.sh", "#!/bin/sh\nsleep 0.4\necho LISTED\n");
  ::chmod(folder.file("slow.sh").c_str(), 0755);
  {
    // Typed in one go: the keys after "dir" were read with it.
    TmuxSession s(quillboxThen(), in(folder));
    ASSERT_TRUE(s.waitForText("Enter filename #1"));
    s.type("dir\rnext.zip\rlast.zip\r");
    ASSERT_TRUE(s.waitForText("Enter filename #3")) << s.screen();
    const std::string screen = s.screen();
    EXPECT_HAS_ROWS(screen, R"(
Enter filename #1 (or <Enter> to continue): next.zip
Enter filename #2 (or <Enter> to continue): last.zip
Enter filename #3 (or <Enter> to continue):)");
    s.press("C-c");
    ASSERT_TRUE(s.waitForText("Hit any key"));
    pressAfterThePause(s);
    ASSERT_TRUE(s.waitForExit().has_value());
    EXPECT_EQ(folder.read("qbstatus"), "0\n");
  }
  {
    // Typed while the interpreter runs, with the terminal in its normal
    // mode: left unread there, and Enter arrived as a line feed.
    TmuxSession s(quillboxThen(), in(folder, {{"COMSPEC", folder.file("slow.sh")}}));
    ASSERT_TRUE(s.waitForText("Enter filename #1"));
    s.type("gif\r");
    std::this_thread::sleep_for(150ms);
    s.type("late.zip\r");
    ASSERT_TRUE(s.waitForText("Enter filename #2")) << s.screen();
    EXPECT_HAS_ROWS(s.screen(), R"(
LISTED
Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.

Enter filename #1 (or <Enter> to continue): late.zip
Enter filename #2 (or <Enter> to continue):)");
    reply(s, "", "Is everything correct?");
    EXPECT_HAS_ROWS(s.screen(), "The filenames you just entered are:\n\n1 LATE.ZIP\n");
    s.press("C-c");
    ASSERT_TRUE(s.waitForText("Hit any key"));
    pressAfterThePause(s);
    ASSERT_TRUE(s.waitForExit().has_value());
    EXPECT_EQ(folder.read("qbstatus"), "0\n");
  }
}

// An arrow key or F5 sends several bytes; at the interpreter's pause each
// is one key, and none of its bytes is left for the next reply.
TEST(TerminalEdges, AKeyOfSeveralBytesAnswersOnePause) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  for (int i = 0; i < 300; ++i) folder.write("f" + std::to_string(i) + ".txt", "");
  TmuxSession s(quillboxThen(), in(folder));
  ASSERT_TRUE(s.waitForText("Enter filename #1"));
  reply(s, "dir", "Press any key to continue");
  s.press("Up");  // the first of two pauses
  ASSERT_TRUE(s.waitForStable());
  EXPECT_EQ(s.screen().find("Dir(s)"), std::string::npos) << "Up answered more than one pause";
  const auto cursor = s.cursor();
  EXPECT_EQ(s.rows()[static_cast<std::size_t>(cursor.first - 1)],
            "Press any key to continue . . .");
  s.press("F5");
  ASSERT_TRUE(s.waitForText("0 Dir(s)"));
  ASSERT_TRUE(s.waitForText("Enter filename #1"));
  reply(s, "ok.zip", "Enter filename #2");
  const std::vector<std::string> rows = s.rows();
  EXPECT_EQ(rows[22], "Enter filename #1 (or <Enter> to continue): ok.zip") << s.screen();
  s.press("C-c");
  ASSERT_TRUE(s.waitForText("Hit any key"));
  pressAfterThePause(s);
  ASSERT_TRUE(s.waitForExit().has_value());
  EXPECT_EQ(folder.read("qbstatus"), "0\n");
}

// Whatever the interpreter leaves set (colours, blink, the line-drawing
// set, a hidden cursor, insert mode, mouse reporting, bracketed paste) is
// reset when the program takes the terminal back.
TEST(TerminalEdges, AnInterpretersTerminalSettingsDoNotStay) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  folder.write("modes.sh",
               "#!/bin/sh\n"
               "printf '\\033[5;31mRED \\033(0qqq\\016 \\033[?25l\\033[4h\\033[?1000h\\033[?2004h"
               "\\033[?7l\\n'\n");
  ::chmod(folder.file("modes.sh").c_str(), 0755);
  TmuxSession s(quillboxThen(), in(folder, {{"COMSPEC", folder.file("modes.sh")}}));
  ASSERT_TRUE(s.waitForText("Enter filename #1"));
  reply(s, "gif", "RED");
  ASSERT_TRUE(s.waitForStable());
  ASSERT_EQ(s.rows()[10], "Enter filename #1 (or <Enter> to continue):") << s.screen();
  EXPECT_EQ(format(s,
                   "#{cursor_flag} #{insert_flag} #{mouse_any_flag} #{mouse_standard_flag} "
                   "#{wrap_flag} #{origin_flag}"),
            "1 0 0 0 1 0");
  // Edited with insert on in the program's own editor: the terminal must
  // overwrite, or the row is garbled.
  s.type("abcdef");
  s.press("Home");
  s.press("Right");
  s.press("IC");
  s.type("X");
  ASSERT_TRUE(s.waitForStable());
  EXPECT_EQ(s.rows()[10], "Enter filename #1 (or <Enter> to continue): aXbcdef") << s.screen();
  // Plain text from there on: no attributes, no other character set.
  const std::string captured =
      s.tmux({"capture-pane", "-p", "-e", "-t", "qb", "-S", "8", "-E", "10"});
  EXPECT_EQ(captured,
            "Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.\n"
            "\n"
            "Enter filename #1 (or <Enter> to continue): aXbcdef\n");
  s.press("C-c");
  ASSERT_TRUE(s.waitForText("Hit any key"));
  pressAfterThePause(s);
  ASSERT_TRUE(s.waitForExit().has_value());
  EXPECT_EQ(folder.read("qbstatus"), "0\n");
  EXPECT_EQ(format(s, "#{cursor_flag}"), "1");
}

// An interpreter that uses the alternate screen and the application modes
// of the cursor keys and the keypad: the program goes on in the normal
// screen, where the cursor was when the alternate screen was entered, and
// the keys are back in their normal modes.  One that leaves the alternate
// screen itself is followed where its cursor stands after, not where a
// saved cursor of the alternate screen's would put it.
TEST(TerminalEdges, AnInterpretersAlternateScreenAndKeyModesDoNotStay) {
  SKIP_WITHOUT_TMUX();
  struct Case {
    const char* name;
    const char* script;
    const char* rows;  // rows 7 on afterwards
  };
  const Case cases[] = {
      {"left in the alternate screen", "printf '\\033[?1h\\033=\\033[?1049hALT\\n'\n",
       "Enter filename #1 (or <Enter> to continue): gif\n"
       "Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.\n"
       "\n"
       "Enter filename #1 (or <Enter> to continue):\n"},
      {"back from the alternate screen",
       "printf '\\033[?1049hALT\\033[?1049l\\033[?1h\\033='\necho LISTED\n",
       "Enter filename #1 (or <Enter> to continue): gif\n"
       "LISTED\n"
       "Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.\n"
       "\n"
       "Enter filename #1 (or <Enter> to continue):\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    folder.write("qbox11.qbl", Starter);
    folder.write("alt.sh", std::string("#!/bin/sh\n") + c.script);
    ::chmod(folder.file("alt.sh").c_str(), 0755);
    TmuxSession s(quillboxThen(), in(folder, {{"COMSPEC", folder.file("alt.sh")}}));
    ASSERT_TRUE(s.waitForText("Enter filename #1"));
    reply(s, "gif", "Enter filename #1 (or <Enter> to continue): gif");
    const std::string rows = c.rows;
    const int last = 6 + static_cast<int>(std::count(rows.begin(), rows.end(), '\n'));
    for (int i = 0; i < 100 && band(s, 7, last) != rows; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(s.waitForStable());
    EXPECT_EQ(band(s, 7, last), rows) << s.screen();
    EXPECT_EQ(s.screen().find("ALT"), std::string::npos) << s.screen();
    EXPECT_EQ(format(s, "#{alternate_on} #{keypad_cursor_flag} #{keypad_flag}"), "0 0 0");
    s.press("C-c");
    ASSERT_TRUE(s.waitForText("Hit any key"));
    pressAfterThePause(s);
    ASSERT_TRUE(s.waitForExit().has_value());
    EXPECT_EQ(folder.read("qbstatus"), "0\n");
  }
}

// A Latin-1 terminal: é typed as the one byte 0xE9 is taken, stored as
// the byte a UTF-8 run stores for é, and shown as 0xE9 again.
TEST(TerminalEdges, Latin1LocaleTypesAndShowsItsOwnBytes) {
  SKIP_WITHOUT_TMUX();
  Latin1Locale latin1;
  if (!latin1.ok()) GTEST_SKIP() << latin1.whyNot();
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  TmuxSession s(quillboxThen(), in(folder, {{"LANG", Latin1Locale::name()},
                                            {"LC_ALL", Latin1Locale::name()},
                                            {"LOCPATH", latin1.path()}}));
  ASSERT_TRUE(s.waitForText("Enter filename #1"));
  logOutput(s, folder.file("log"));
  s.type("caf");
  s.tmux({"send-keys", "-t", "qb", "-H", "e9"});
  s.type(".zip");
  s.press("Enter");
  ASSERT_TRUE(s.waitForText("Enter filename #2"));
  reply(s, "", "Is everything correct?");
  reply(s, "y", "Save new data?");
  reply(s, "y", "View the contents");
  reply(s, "n", "Thank you");
  ASSERT_TRUE(s.waitForExit().has_value());
  EXPECT_EQ(folder.read("qbstatus"), "0\n");
  EXPECT_EQ(folder.read("qbox11.qbl"), "\"Downloads\"\r\n1\r\n\"CAF\x82.ZIP\"\r\n");
  const std::string log = readFile(folder.file("log"));
  EXPECT_NE(log.find("caf\xe9.zip"), std::string::npos);  // the echo
  EXPECT_NE(log.find("CAF\xe9.ZIP"), std::string::npos);  // the review
  EXPECT_EQ(log.find("\xc3\xa9"), std::string::npos);     // never UTF-8
}

// A terminal that cannot address the cursor gets lines: every question
// before its answer, replies typed with the terminal's own editing, and the
// break and the key wait as ever, with no control sequence at all.
TEST(TerminalEdges, DumbTerminalGetsLines) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  folder.write("qbox11.qbl", recordFile({"A.ZIP"}));
  TmuxOptions options = in(folder);
  options.env = {{"TERM", "dumb"}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
  TmuxSession s(quillboxThen(), options);
  ASSERT_TRUE(s.waitForText("Enter filename #2 (or <Enter> to continue):"));
  logOutput(s, folder.file("log"));
  s.type("new.zp");
  s.press("BSpace");
  s.type("ip");
  s.press("Enter");
  ASSERT_TRUE(s.waitForText("Enter filename #3"));
  s.type("ab");
  s.press("C-c");
  ASSERT_TRUE(s.waitForText("Hit any key to return to system"));
  pressAfterThePause(s, "x");
  ASSERT_TRUE(s.waitForExit().has_value());
  EXPECT_EQ(folder.read("qbstatus"), "0\n");
  EXPECT_EQ(s.screen(),
            "Quillbox, version 1.1\n"
            "\n"
            "Quillbox, version 1.1\n"
            "\n"
            "You have recorded 1 files.  Maximum capacity is 3000.\n"
            "\n"
            "Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.\n"
            "\n"
            "Enter filename #2 (or <Enter> to continue): new.zip\n"
            "Enter filename #3 (or <Enter> to continue): ab^C*Break*\n"
            "Hit any key to return to system");
  for (char c : readFile(folder.file("log"))) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 0x20 || b == '\r' || b == '\n' || b == '\b') << "control byte " << int(b);
  }
  EXPECT_EQ(folder.read("qbox11.qbl"), recordFile({"A.ZIP"}));
}

// Ending on a terminal below 80 x 24, the last screen is still written
// for the user to read, its rows wrapped to the width.  Keys typed at the
// notice do not act, so the replies come from a file: no names, no listing.
TEST(TerminalEdges, TooSmallATerminalStillShowsTheLastScreen) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  folder.write("replies", "\nn\n");
  const std::string command =
      "sh -c 'exec " + builtProgram("quillbox") + " < replies'; echo $? > qbstatus";
  {
    TmuxSession s(command, in(folder, {}, 79, 25));
    ASSERT_TRUE(s.waitForExit().has_value());
    EXPECT_EQ(folder.read("qbstatus"), "0\n");
    ASSERT_TRUE(s.waitForStable());
    // "End of program.", an empty row, the closing notice.
    EXPECT_EQ(band(s, 1, 2), "End of program.\n\n");
    const auto& notice = closingNotice();
    EXPECT_EQ(s.rows()[1 + notice.size()], notice.back()) << s.screen();
  }
  {
    TmuxSession s(command, in(folder, {}, 40, 10));
    ASSERT_TRUE(s.waitForExit().has_value());
    EXPECT_EQ(folder.read("qbstatus"), "0\n");
    ASSERT_TRUE(s.waitForStable());
    EXPECT_EQ(band(s, 6, 10),
              "following the project where this copy wa\n"
              "s found.\n"
              "\n"
              "Thank you for your support!\n"
              "\n");
  }
}

// The first screen of a run on an empty record.
const std::string TitleScreen =
    "Quillbox, version 1.1\n"
    "\n"
    "You have recorded 0 files.  Maximum capacity is 3000.\n"
    "\n"
    "Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.\n"
    "\n"
    "Enter filename #1 (or <Enter> to continue):";

// How many times the pane's output so far rang the bell.
std::size_t bells(const ScratchFolder& folder) {
  const std::string log = readFile(folder.file("log"));
  return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\a'));
}

// The terminal sizes: below 80 x 24 the notice, wrapped to the width, and
// nothing else; from 80 x 24 up the screen at the top-left, a reply to
// column 80 leaving the cursor on column 80, and a paged directory listing
// that scrolls in the model's rows the terminal has, its pages short enough
// for all of each to be seen at its pause.  (After a glyph in its last
// column tmux counts the cursor one column further, where the next glyph
// wraps; it shows the cursor on the last column.)
TEST(TerminalEdges, TerminalSizes) {
  SKIP_WITHOUT_TMUX();
  struct Case {
    int columns, rows;
    const char* notice;  // null: the screen is drawn
    int cursorColumn;    // as tmux counts it, after a reply to column 80
    int pageLines;       // of quillbox-cmd's paged listing
    int regionBottom;    // the scroll region's last row during the listing
  };
  const Case cases[] = {
      {80, 23, "Please make the terminal at least 80 columns by 24 rows.", 0, 0, 0},
      {79, 24, "Please make the terminal at least 80 columns by 24 rows.", 0, 0, 0},
      {40, 10, "Please make the terminal at least 80\ncolumns by 24 rows.", 0, 0, 0},
      {80, 24, nullptr, 81, 22, 24},
      {80, 25, nullptr, 81, 23, 25},
      {120, 40, nullptr, 80, 23, 25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
    ScratchFolder folder;
    folder.write("qbox11.qbl", Starter);
    for (int i = 0; i < 300; ++i) folder.write("f" + std::to_string(i) + ".txt", "");
    TmuxSession s(quillboxThen(), in(folder, {}, c.columns, c.rows));
    if (c.notice != nullptr) {
      ASSERT_TRUE(s.waitForText("rows."));
      ASSERT_TRUE(s.waitForStable());
      EXPECT_EQ(s.screen(), c.notice);
      s.press("C-c");  // breaks at once; the key wait begins once the screen is drawn
      std::this_thread::sleep_for(200ms);
      s.resize(80, 25);
      ASSERT_TRUE(s.waitForText("Hit any key"));
      pressAfterThePause(s);
      ASSERT_TRUE(s.waitForExit().has_value());
      EXPECT_EQ(folder.read("qbstatus"), "0\n");
      continue;
    }
    ASSERT_TRUE(s.waitForText("Enter filename #1"));
    ASSERT_TRUE(s.waitForStable());
    EXPECT_EQ(s.screen(), TitleScreen);
    s.type(std::string(36, 'n'));  // the prompt's 44 columns and these fill the row
    ASSERT_TRUE(s.waitForText(std::string(36, 'n')));
    ASSERT_TRUE(s.waitForStable());
    EXPECT_EQ(s.cursor(), std::make_pair(7, c.cursorColumn));
    s.press("Escape");  // the reply cleared
    reply(s, "dir", "Press any key to continue . . .");
    ASSERT_TRUE(s.waitForStable());
    EXPECT_EQ(format(s, "#{scroll_region_lower}"), std::to_string(c.regionBottom - 1));
    // The reply's row above the page, the page's first rows, and the pause
    // after its last: nothing of the page has scrolled out of sight.
    const std::vector<std::string> rows = s.rows();
    EXPECT_EQ(band(s, 1, 4),
              "Enter filename #1 (or <Enter> to continue): dir\n"
              "\n"
              " Directory of " +
                  folder.path() + "\n\n");
    EXPECT_EQ(rows[static_cast<std::size_t>(c.pageLines + 1)], "Press any key to continue . . .")
        << s.screen();
    for (std::size_t r = static_cast<std::size_t>(c.regionBottom); r < rows.size(); ++r) {
      EXPECT_EQ(rows[r], "") << "row " << r + 1 << " is outside the scroll region";
    }
    for (int pause = 0; pause < 5 && s.screen().find("0 Dir(s)") == std::string::npos; ++pause) {
      s.type(" ");
      ASSERT_TRUE(s.waitForStable());
    }
    ASSERT_TRUE(s.waitForText("Enter filename #1"));
    s.press("C-c");
    ASSERT_TRUE(s.waitForText("Hit any key"));
    pressAfterThePause(s);
    ASSERT_TRUE(s.waitForExit().has_value());
    EXPECT_EQ(folder.read("qbstatus"), "0\n");
  }
}

// At the notice keys do not act: a name and Enter typed there are thrown
// away with one beep, and the prompt still waits for its reply once the
// screen is drawn again.  Ctrl+C breaks at once, and the key wait after it
// begins only once the screen can be seen.
TEST(TerminalEdges, KeysTypedAtTheNoticeDoNotAct) {
  SKIP_WITHOUT_TMUX();
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  TmuxSession s(quillboxThen(), in(folder, {}, 70, 20));
  ASSERT_TRUE(s.waitForText("Please make the terminal"));
  logOutput(s, folder.file("log"));
  s.type("typed.zip\r");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(bells(folder), 1u);
  s.resize(80, 25);
  ASSERT_TRUE(s.waitForText("Enter filename #1"));
  ASSERT_TRUE(s.waitForStable());
  EXPECT_EQ(s.screen(), TitleScreen);
  EXPECT_EQ(s.cursor(), std::make_pair(7, 45));

  s.resize(70, 20);
  ASSERT_TRUE(s.waitForText("Please make the terminal"));
  s.press("C-c");
  std::this_thread::sleep_for(200ms);
  s.type("x");  // not the key of the key wait
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(bells(folder), 2u);  // typed.zip's and x's; the break gives none
  s.resize(80, 25);
  ASSERT_TRUE(s.waitForText("Hit any key to return to system"));
  EXPECT_EQ(band(s, 7, 8),
            "Enter filename #1 (or <Enter> to continue): *Break*\n"
            "Hit any key to return to system\n");
  EXPECT_FALSE(s.waitForExit(500ms).has_value()) << "a key typed at the notice ended the wait";
  s.press("Enter");
  ASSERT_TRUE(s.waitForExit().has_value());
  EXPECT_EQ(folder.read("qbstatus"), "0\n");
  EXPECT_EQ(folder.read("qbox11.qbl"), Starter);
}

// What one session shows at each step, rows 1-24 and the cursor, on a pane
// of `rows`; also the length of a paged directory listing's first page,
// what row 25 showed at each step where there is one, and the sequences
// sent that address row 25 (terminals of 24 rows would clamp them onto
// row 24, so tmux shows nothing of them).
struct Session {
  std::vector<std::pair<std::string, std::string>> steps;
  int pageLines = 0;
  std::vector<std::string> row25;
  std::vector<std::string> row25Addresses;
};

void runSession(int rows, Session& session) {
  ScratchFolder folder;
  folder.write("qbox11.qbl", recordFile(numberedNames(80)));
  folder.write("one.zip", "1");
  folder.write("two.zip", "22");
  for (int i = 0; i < 300; ++i) folder.write("f" + std::to_string(i) + ".txt", "");
  TmuxSession s(quillboxThen(), in(folder, {}, 80, rows));
  const auto step = [&](const std::string& name) {
    ASSERT_TRUE(s.waitForStable());
    std::vector<std::string> all = s.rows();
    if (all.size() > 24) session.row25.push_back(all[24]);
    all.resize(24);
    // The folders of the two runs differ in name, and the clock goes on.
    static const std::regex when("\\d\\d-\\d\\d-\\d{4} at \\d\\d:\\d\\d:\\d\\d");
    std::string picture;
    for (std::string row : all) {
      const auto at = row.find(folder.path());
      if (at != std::string::npos) row.replace(at, folder.path().size(), "<folder>");
      picture += std::regex_replace(row, when, "<date> at <time>") + "\n";
    }
    const auto [row, column] = s.cursor();
    picture += "cursor " + std::to_string(row) + "," + std::to_string(column);
    session.steps.emplace_back(name, picture);
  };
  ASSERT_TRUE(s.waitForText("Enter filename #81"));
  logOutput(s, folder.file("log"));
  step("the first prompt");
  reply(s, "a.zip", "Enter filename #82");
  step("a name entered");
  reply(s, "zip", "two.zip");
  step("the listing of zip files");
  reply(s, "dir", "Press any key to continue . . .");
  ASSERT_TRUE(s.waitForStable());
  {
    // The page's lines stand between the row of the reply and the pause.
    const std::vector<std::string> shown = s.rows();
    int replyRow = -1;
    int pauseRow = -1;
    for (int r = 0; r < static_cast<int>(shown.size()); ++r) {
      if (shown[static_cast<std::size_t>(r)] ==
          "Enter filename #82 (or <Enter> to continue): dir") {
        replyRow = r;
      }
      if (shown[static_cast<std::size_t>(r)] == "Press any key to continue . . .") pauseRow = r;
    }
    ASSERT_GE(replyRow, 0) << s.screen();
    session.pageLines = pauseRow - replyRow - 1;
  }
  for (int pause = 0; pause < 5 && s.screen().find("0 Dir(s)") == std::string::npos; ++pause) {
    s.type(" ");
    ASSERT_TRUE(s.waitForStable());
  }
  ASSERT_TRUE(s.waitForText("0 Dir(s)"));
  reply(s, "", "(M for more entries, Q to quit, L to relist)");
  step("the review");
  reply(s, "", "Fix which entry?");
  step("the question which to fix");
  reply(s, "81", "Enter new data for filename #81");
  step("the fix asked for");
  reply(s, "b.zip", "81 B.ZIP");
  step("the fix made");
  reply(s, "y", "Save new data?");
  step("sorted, the save asked for");
  reply(s, "y", "View the contents");
  step("saved");
  reply(s, "y", "Hit <Enter>");
  step("before the record's listing");
  reply(s, "", "<Enter> to continue or Q to quit:");
  step("the record's first page");
  reply(s, "", "End of listing.  Hit <Enter>");
  step("the record's last page");
  reply(s, "", "Thank you for your support!");
  step("the end");
  ASSERT_TRUE(s.waitForExit().has_value());
  EXPECT_EQ(folder.read("qbstatus"), "0\n");
  const std::string log = readFile(folder.file("log"));
  static const std::regex row25("\x1b\\[(25[;H]|1;25r)");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), row25); it != std::sregex_iterator();
       ++it) {
    session.row25Addresses.push_back(it->str().substr(1));
  }
}

// On 80 x 24 a whole session shows in rows 1-24 what it shows on 80 x 25,
// where nothing reaches row 25.  Only a paged directory listing differs, by
// design: its pages are a row shorter, so that all of each is seen.
TEST(TerminalEdges, AWholeSessionOn24RowsShowsWhatItShowsOn25) {
  SKIP_WITHOUT_TMUX();
  Session on25;
  Session on24;
  ASSERT_NO_FATAL_FAILURE(runSession(25, on25));
  ASSERT_NO_FATAL_FAILURE(runSession(24, on24));
  ASSERT_EQ(on24.steps.size(), on25.steps.size());
  for (std::size_t i = 0; i < on25.steps.size(); ++i) {
    SCOPED_TRACE(on25.steps[i].first);
    EXPECT_EQ(on24.steps[i], on25.steps[i]);
  }
  EXPECT_EQ(on25.row25, std::vector<std::string>(on25.steps.size(), ""));
  EXPECT_TRUE(on24.row25.empty());
  EXPECT_EQ(on24.row25Addresses, std::vector<std::string>());
  EXPECT_NE(on25.row25Addresses, std::vector<std::string>());  // the listing's scroll region
  EXPECT_EQ(on25.pageLines, 23);
  EXPECT_EQ(on24.pageLines, 22);
}

}  // namespace
}  // namespace qb::test
