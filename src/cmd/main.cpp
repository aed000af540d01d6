// quillbox-cmd: the small command interpreter that Quillbox runs for its directory
// listings, as "quillbox-cmd /C <command text>".  It understands the one command "dir"
// (see cmd/dircmd.h) and ends: status 0 after a listing, 1 when nothing matched or the
// command was not understood, 2 on a usage error, 128 + n when ended by signal n.  The
// paged form pauses only when its input is a terminal.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cmd/dircmd.h"

namespace {

// The most rows a listing is seen in: Quillbox's screen is 25 rows high, and a listing
// scrolls inside them however tall the terminal is.
constexpr int ScreenHeight = 25;

// The terminal mode to put back, and whether the pause has changed it.  The signal
// handler reads both, so the mode is restored however the program ends.
termios savedMode{};
volatile std::sig_atomic_t modeChanged = 0;

void onSignal(int signal) {
  if (modeChanged != 0) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
  const char newline = '\n';
  const ssize_t written = write(STDOUT_FILENO, &newline, 1);
  static_cast<void>(written);
  _exit(128 + signal);
}

void installSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int s : signals) sigaddset(&action.sa_mask, s);
  for (int s : signals) sigaction(s, &action, nullptr);
}

// Output lines per screenful: the terminal's height up to 25 rows, less two, or 23 when
// stdout is not a terminal; so at each pause every line of the page is still seen.
std::size_t pageLines() {
  int height = ScreenHeight;
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) {
    height = std::min<int>(size.ws_row, ScreenHeight);
  }
  return static_cast<std::size_t>(std::max(1, height - 2));
}

// How long the rest of an escape sequence may take to come after its first byte.
constexpr int RestOfKeyMs = 50;

// Reads one byte of standard input; false at its end.
bool readByte(unsigned char& byte) {
  ssize_t got = 0;
  do {
    got = read(STDIN_FILENO, &byte, 1);
  } while (got < 0 && errno == EINTR);
  return got == 1;
}

// Shows the pause prompt and waits for one key, in raw mode with no echo (signals stay
// on, so Ctrl+C still ends the program).  A whole key is read, however many bytes it
// sends (an arrow key, F5), and no byte more, so nothing of it is left over for the
// program that reads on.  False when no key can be read any more (end of input).
bool waitForKey(bool utf8) {
  std::fflush(stdout);
  const bool terminal = tcgetattr(STDIN_FILENO, &savedMode) == 0;
  if (terminal) {
    termios raw = savedMode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    modeChanged = 1;  // set first: a signal right after the change must still undo it
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  std::fputs("Press any key to continue . . .", stdout);
  std::fflush(stdout);
  std::string key;
  unsigned char byte = 0;
  const bool got = readByte(byte);
  if (got) key += static_cast<char>(byte);
  while (got && !qb::cmd::keyLength(key, utf8)) {
    pollfd more{STDIN_FILENO, POLLIN, 0};
    if (poll(&more, 1, RestOfKeyMs) <= 0 || !readByte(byte)) break;  // a lone ESC
    key += static_cast<char>(byte);
  }
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    modeChanged = 0;
  }
  std::fputs("\n", stdout);
  return got;
}

int usage() {
  std::fputs("usage: quillbox-cmd /C <command>\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::string(argv[1]) != "/C" && std::string(argv[1]) != "/c")) return usage();
  std::string text = argv[2];
  for (int i = 3; i < argc; ++i) text += std::string(" ") + argv[i];
  if (text.find_first_not_of(" \t") == std::string::npos) return usage();
  installSignalHandlers();
  // Names are shown in the locale's character set.
  std::setlocale(LC_CTYPE, "");
  const bool utf8 = MB_CUR_MAX > 1;

  const qb::cmd::ParsedCommand command = qb::cmd::parseCommand(text);
  if (!command.ok) {
    std::printf("%s\n", command.error.c_str());
    return 1;
  }
  std::error_code error;
  const std::string folder = std::filesystem::current_path(error).string();
  std::vector<qb::cmd::Entry> entries;
  if (!error) entries = qb::cmd::readFolder(".", error);
  if (error) {
    std::printf("Cannot read the current folder: %s\n", error.message().c_str());
    return 1;
  }

  const qb::cmd::Listing listing =
      qb::cmd::makeListing(folder, std::move(entries), command.options);
  const std::size_t page = pageLines();
  // Input that is no terminal (a script) holds no keys for pauses.
  bool pausing = command.options.paged && isatty(STDIN_FILENO) == 1;
  for (std::size_t i = 0; i < listing.lines.size(); ++i) {
    // Pause only when a screenful is full and more lines are still to come.
    if (pausing && i > 0 && i % page == 0) pausing = waitForKey(utf8);
    std::fputs(listing.lines[i].c_str(), stdout);
    std::fputc('\n', stdout);
  }
  if (std::fflush(stdout) != 0) return 1;
  return listing.found ? 0 : 1;
}
