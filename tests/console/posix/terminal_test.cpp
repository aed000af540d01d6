// The tty and the terminal devices over a pseudo-terminal, and the key
// source for redirected input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "console/failure.h"
#include "console/posix/redirected.h"
#include "console/posix/standardio.h"
#include "console/posix/tty.h"
#include "support/requirements.h"

namespace qb {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal: the program's side (`slave`) and the terminal's.
class Pty {
 public:
  Pty() {
    if (!test::pseudoTerminalsAvailable()) return;  // the test skips
    master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave, 0);
    resize(25, 80);
  }
  ~Pty() {
    close(slave);
    close(master);
  }
  void resize(int rows, int columns) const {
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(columns);
    ioctl(master, TIOCSWINSZ, &ws);
  }
  void type(std::string_view bytes) const {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the program sent, read until `quiet` passes without more.
  std::string output(std::chrono::milliseconds quiet = 100ms) const {
    std::string all;
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0) return all;
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) return all;
      all.append(buffer, static_cast<std::size_t>(n));
    }
  }
  termios mode() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }

  int master = -1;
  int slave = -1;
};

// What the first update and a take-back reset: another program's modes
// (DECOM first: it homes the cursor), after leaving the alternate screen,
// which a take-back does before it asks where the cursor is.
const std::string LeaveAlternateScreen = "\x1b[?1049h\x1b[?1049l";
const std::string ResetModes =
    "\x1b[m\x1b(B\x0f\x1b[4l\x1b[?9;1000;1002;1003;2004l\x1b[?7;25h\x1b[?1l\x1b>";
const std::string TakeBackReset = "\x1b[?6l" + ResetModes;
const std::string Reset = LeaveAlternateScreen + TakeBackReset;

bool isRaw(const termios& t) {
  return (t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) == 0 && (t.c_iflag & (IXON | ICRNL)) == 0 &&
         (t.c_oflag & OPOST) == 0;
}
bool isNormal(const termios& t) {
  return (t.c_lflag & (ECHO | ICANON | ISIG)) == (ECHO | ICANON | ISIG) && (t.c_iflag & ICRNL) != 0;
}

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { QB_REQUIRE_PSEUDO_TERMINALS(); }
  TerminalTest() {
    termios normal = pty.mode();
    normal.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
    normal.c_iflag |= ICRNL | IXON;
    normal.c_oflag |= OPOST;
    tcsetattr(pty.slave, TCSANOW, &normal);
  }
  void open() {
    io = openIo(pty.slave, pty.slave, IoOptions{});
    screen.setListener(io.display.get());
  }
  void write(std::string_view text) {
    for (char c : text) screen.writeByte(static_cast<unsigned char>(c));
  }

  Pty pty;
  Screen screen;
  StandardIo io;
};

TEST_F(TerminalTest, OpensInRawModeAndRestoresAtTheEnd) {
  open();
  EXPECT_TRUE(io.display->isTerminal());
  EXPECT_TRUE(io.keys->isTerminal());
  EXPECT_TRUE(isRaw(pty.mode()));
  write("Hi");
  io.display->present(screen);
  EXPECT_EQ(pty.output(), Reset + "\x1b[1;24r\x1b[2JHi");
  io.display->beep();
  EXPECT_EQ(pty.output(), "\a");
  screen.newLine();
  io.display->finish(screen);
  EXPECT_EQ(pty.output(), "\r\n\x1b[r\x1b[2H");  // the cursor is drawn, then left there
  EXPECT_TRUE(isNormal(pty.mode()));
  io = {};
  EXPECT_TRUE(isNormal(pty.mode()));
}

TEST_F(TerminalTest, RestoresTheModeWhenDestroyedWithoutFinishing) {
  open();
  io = {};
  EXPECT_TRUE(isNormal(pty.mode()));
}

TEST_F(TerminalTest, DecodesKeysAndTellsALoneEscape) {
  open();
  pty.type("a\x1b[D\x03\x7f\xc3\xa9\x1b[5~");
  const std::vector<Key> expected = {Key::typed('a'), Key::of(Key::Kind::Left),
                                     Key::typed(3),   Key::of(Key::Kind::Backspace),
                                     Key::typed(130), Key::of(Key::Kind::Refused)};
  for (const Key& k : expected) EXPECT_EQ(io.keys->readKey(), k);
  pty.type("\x1b");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(io.keys->readKey(), Key::of(Key::Kind::Escape));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}

// A UTF-8 character over a slow link: its first byte waits for the rest far
// longer than an ESC waits for a sequence, and a byte that cannot continue
// it, or the break, ends the wait at once.
TEST_F(TerminalTest, AUtf8CharacterSplitByASlowLinkIsOneKey) {
  struct Case {
    const char* name;
    const char* later;  // typed 120 ms after the first byte; null: nothing
    bool interrupt;     // a SIGINT instead, 120 ms after the first byte
    std::vector<Key> keys;
    std::chrono::milliseconds atLeast, lessThan;
  };
  const Case cases[] = {
      {"the rest of \xc3\xa9", "\xa9", false, {Key::typed(130)}, 100ms, 600ms},
      {"Ctrl+C", "\x03", false, {Key::of(Key::Kind::Refused), Key::typed(3)}, 100ms, 600ms},
      {"SIGINT", nullptr, true, {Key::of(Key::Kind::Break)}, 100ms, 600ms},
      {"nothing", nullptr, false, {Key::of(Key::Kind::Refused)}, 900ms, 1500ms},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pty.type("\xc3");
    const auto start = std::chrono::steady_clock::now();
    std::thread link([&] {
      std::this_thread::sleep_for(120ms);
      if (c.interrupt) std::raise(SIGINT);
      if (c.later != nullptr) pty.type(c.later);
    });
    for (const Key& k : c.keys) EXPECT_EQ(io.keys->readKey(), k);
    const auto took = std::chrono::steady_clock::now() - start;
    link.join();
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.lessThan);
    io.keys->discardTypeAhead();  // a break leaves the first byte held
  }
}

TEST_F(TerminalTest, InterruptSignalWhileWaitingIsTheBreakKey) {
  open();
  std::raise(SIGINT);
  EXPECT_EQ(io.keys->readKey(), Key::of(Key::Kind::Break));
}

TEST_F(TerminalTest, DiscardsTypeAhead) {
  open();
  pty.type("abc\x1b[");
  std::this_thread::sleep_for(50ms);
  io.keys->discardTypeAhead();
  pty.type("x");
  EXPECT_EQ(io.keys->readKey(), Key::typed('x'));
}

TEST_F(TerminalTest, SmallTerminalShowsANoticeAndResizeRedraws) {
  pty.resize(20, 70);
  open();
  write("Hello");
  io.display->present(screen);
  EXPECT_EQ(pty.output(), LeaveAlternateScreen + ResetModes +
                              "\x1b[r\x1b[2J\x1b[HPlease make the terminal at least 80 "
                              "columns by 24 rows.");
  // Enlarged while a key is awaited: everything is drawn at once.
  pty.resize(30, 100);
  std::raise(SIGWINCH);
  pty.type("k");
  EXPECT_EQ(io.keys->readKey(), Key::typed('k'));
  EXPECT_EQ(pty.output(), "\x1b[1;24r\x1b[2JHello");
}

// While the notice shows, keys typed do nothing but beep, once for each
// burst of them; keys decoded before it was drawn still count, and Ctrl+C
// breaks at once.  Once the screen is drawn again keys count again.
TEST_F(TerminalTest, KeysTypedAtTheNoticeAreDroppedButTheBreak) {
  open();
  write("Name? ");
  io.display->present(screen);
  pty.type("x\ry");
  EXPECT_EQ(io.keys->readKey(), Key::typed('x'));  // "\ry" is read and decoded with it
  pty.resize(20, 70);
  std::raise(SIGWINCH);
  io.display->present(screen);
  EXPECT_NE(pty.output().find("Please make the terminal"), std::string::npos);
  // A paste longer than one read, an arrow key, and Ctrl+C; should Ctrl+C
  // go unheard, a SIGINT ends the wait after a while.
  std::atomic<bool> broke{false};
  std::thread user([&] {
    for (const std::string& burst :
         {std::string(600, 'p') + "\r", std::string("\x1b[A"), std::string("\x03")}) {
      std::this_thread::sleep_for(100ms);
      pty.type(burst);
    }
    for (int i = 0; i < 200 && !broke; ++i) std::this_thread::sleep_for(10ms);
    if (!broke) std::raise(SIGINT);
  });
  EXPECT_EQ(io.keys->readKey(), Key::typed('\r'));
  EXPECT_EQ(io.keys->readKey(), Key::typed('y'));
  EXPECT_EQ(io.keys->readKey(), Key::typed(3));
  broke = true;
  user.join();
  EXPECT_EQ(pty.output(), "\a\a");
  pty.resize(25, 80);
  std::raise(SIGWINCH);
  pty.type("k");
  EXPECT_EQ(io.keys->readKey(), Key::typed('k'));
  EXPECT_EQ(pty.output(), "\x1b[1;24r\x1b[2JName? ");
}

// The key wait before the end, begun while the notice shows, waits for the
// screen to be drawn again: keys typed at the notice, Ctrl+C too, only
// beep.  Then it goes as ever: its pause, the keys typed during it
// discarded, one key.
TEST_F(TerminalTest, TheKeyWaitAtTheNoticeBeginsOnceTheScreenIsDrawnAgain) {
  pty.resize(20, 70);
  open();
  write("Hit any key");
  io.display->present(screen);
  pty.output();
  std::atomic<bool> lastKeyTyped{false};
  std::thread user([&] {
    std::this_thread::sleep_for(100ms);
    pty.type("x");
    std::this_thread::sleep_for(100ms);
    pty.type("\x03");
    std::this_thread::sleep_for(100ms);
    pty.resize(25, 80);
    std::raise(SIGWINCH);
    std::this_thread::sleep_for(120ms);
    pty.type("e");  // during the pause after the screen is drawn
    std::this_thread::sleep_for(400ms);
    lastKeyTyped = true;
    pty.type("z");
  });
  io.keys->waitForAnyKey();
  EXPECT_TRUE(lastKeyTyped);
  user.join();
  EXPECT_EQ(pty.output(), "\a\a\x1b[1;24r\x1b[2JHit any key");
}

TEST_F(TerminalTest, HandsTheTerminalOverAndTakesItBack) {
  open();
  write("C>");
  io.display->present(screen);
  pty.output();
  io.display->handOver(screen);
  io.keys->handOver();
  EXPECT_EQ(pty.output(), "\x1b[1;25r\x1b[1;3H");
  EXPECT_TRUE(isNormal(pty.mode()));
  std::raise(SIGINT);  // meant for the other program: ignored here

  // The terminal answers the cursor request, sent after the alternate
  // screen is left; a key typed just before the answer is kept.
  std::string seen;
  std::thread terminal([&] {
    while (seen.find("\x1b[6n") == std::string::npos) seen += pty.output(20ms);
    pty.type("q\x1b[7;12R");
  });
  io.keys->takeBack();
  int row = 0;
  int column = 0;
  io.display->takeBack(screen, row, column);
  terminal.join();
  EXPECT_EQ(row, 7);
  EXPECT_EQ(column, 12);
  EXPECT_EQ(seen, LeaveAlternateScreen + "\x1b[6n");
  EXPECT_TRUE(isRaw(pty.mode()));
  EXPECT_EQ(pty.output(), TakeBackReset + "\x1b[1;24r\x1b[7;12H");
  EXPECT_TRUE(screen.foreign(1, 1));
  EXPECT_EQ(io.keys->readKey(), Key::typed('q'));

  // No answer: after a short wait, a line end at the bottom row pushes the
  // other program's output up, and the model goes on from row 24.
  io.display->handOver(screen);
  io.keys->handOver();
  pty.output();
  io.keys->takeBack();
  io.display->takeBack(screen, row, column);
  EXPECT_EQ(row, 24);
  EXPECT_EQ(column, 1);
  EXPECT_EQ(pty.output(),
            LeaveAlternateScreen + "\x1b[6n\x1b[25H\n" + TakeBackReset + "\x1b[1;24r\x1b[24H");
}

// Keys read before the hand-over, keys typed while the other program had
// the terminal in its normal mode (Enter arrives there as a line feed) and
// keys typed during the cursor query all come, in the order typed.
TEST_F(TerminalTest, KeysTypedAroundAHandOverAreKeptInOrder) {
  open();
  pty.type("x\ry");
  EXPECT_EQ(io.keys->readKey(), Key::typed('x'));  // "\ry" is read with it
  io.display->present(screen);
  io.display->handOver(screen);
  io.keys->handOver();
  pty.output();
  pty.type("next\r");  // the normal mode turns CR into LF
  std::this_thread::sleep_for(50ms);
  std::thread terminal([&] {
    std::string seen;
    while (seen.find("\x1b[6n") == std::string::npos) seen += pty.output(20ms);
    pty.type("q\x1b[3;1R");
  });
  io.keys->takeBack();
  int row = 0;
  int column = 0;
  io.display->takeBack(screen, row, column);
  terminal.join();
  EXPECT_EQ(row, 3);
  std::string got;
  for (int i = 0; i < 8; ++i) {
    const Key k = io.keys->readKey();
    ASSERT_EQ(k.kind, Key::Kind::Byte) << i;
    got += static_cast<char>(k.byte);
  }
  EXPECT_EQ(got, "\rynext\rq");
}

TEST_F(TerminalTest, WaitForAnyKeyIgnoresTypeAhead) {
  open();
  pty.type("early");
  std::thread later([&] {
    std::this_thread::sleep_for(400ms);
    pty.type("\x1b[3~z");
  });
  io.keys->waitForAnyKey();
  later.join();
  EXPECT_EQ(io.keys->readKey(), Key::typed('z'));  // the whole sequence was one key
}

// The devices only wait without a limit; the tty's key wait also ends
// when its time is up, and a limit shorter than the escape wait leaves
// the ESC held for the next call.
TEST(Tty, NextKeyWaitsNoLongerThanItsTimeout) {
  QB_REQUIRE_PSEUDO_TERMINALS();
  Pty pty;
  Tty tty(pty.slave, pty.slave);
  EXPECT_FALSE(tty.nextKey(0).has_value());
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(tty.nextKey(100).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);

  pty.type("a\x1b");
  EXPECT_EQ(tty.nextKey(500), Key::typed('a'));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(tty.nextKey(500), Key::of(Key::Kind::Escape));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);

  pty.type("\x1b");
  EXPECT_FALSE(tty.nextKey(10).has_value());
  EXPECT_EQ(tty.nextKey(500), Key::of(Key::Kind::Escape));
}

// A child process that opens the terminal, draws, and is then ended by
// `sig`; the terminal must be back in its normal mode.
void expectRestoredAfter(int sig) {
  Pty pty;
  termios normal = pty.mode();
  normal.c_lflag |= ECHO | ICANON | ISIG;
  normal.c_iflag |= ICRNL;
  tcsetattr(pty.slave, TCSANOW, &normal);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    StandardIo io = openIo(pty.slave, pty.slave, IoOptions{});
    Screen screen;
    for (char c : std::string("Name? ")) screen.writeByte(static_cast<unsigned char>(c));
    io.display->present(screen);
    std::raise(sig);
    _exit(99);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig;
  EXPECT_EQ(WTERMSIG(status), sig);
  EXPECT_TRUE(isNormal(pty.mode())) << "signal " << sig;
  const std::string out = pty.output();
  EXPECT_NE(out.find("\x18\x1b[r\x1b[1;7H\r\n"), std::string::npos) << "signal " << sig;
}

TEST(TerminalSignals, RestoreTheTerminalOnEveryWayOut) {
  QB_REQUIRE_PSEUDO_TERMINALS();
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGABRT, SIGFPE}) expectRestoredAfter(sig);
}

// Redirected input: lines become bytes and Enter.
TEST(LineKeySource, YieldsEachLineAsBytesAndEnter) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string input = "ab\r\n\n\xc3\xa9\x1b\nlast";
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  LineKeySource keys(fds[0]);
  EXPECT_FALSE(keys.isTerminal());
  std::string got;
  for (int i = 0; i < 13; ++i) {
    const Key k = keys.readKey();
    ASSERT_EQ(k.kind, Key::Kind::Byte);
    got += static_cast<char>(k.byte);
  }
  EXPECT_EQ(got, "ab\r\r\xc3\xa9\x1b\rlast\r");
  keys.waitForAnyKey();  // returns at once
  try {
    keys.readKey();
    ADD_FAILURE() << "read past the end";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code, FailureCode::InputPastEndOfFile);
  }
  close(fds[0]);
}

TEST(LineKeySource, ReadsNoFurtherThanTheKeyItNeeds) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "one\ntwo\n", 8), 8);
  LineKeySource keys(fds[0]);
  for (unsigned char expected : {'o', 'n', 'e', '\r'})
    EXPECT_EQ(keys.readKey(), Key::typed(expected));
  char rest[8] = {};
  EXPECT_EQ(read(fds[0], rest, sizeof rest), 4);  // another program reads on from here
  EXPECT_STREQ(rest, "two\n");
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace qb
