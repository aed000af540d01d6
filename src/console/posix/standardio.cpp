#include "console/posix/standardio.h"

#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "console/posix/charset.h"
#include "console/posix/linemode.h"
#include "console/posix/redirected.h"
#include "console/posix/terminal.h"
#include "console/posix/tty.h"

namespace qb {

namespace {

// How the locale's character set (LC_CTYPE) is written and read.  The
// program takes the user's LC_CTYPE as its own: nothing else in it depends
// on the locale.
IoOptions localeOptions() {
  IoOptions options;
  std::setlocale(LC_CTYPE, "");  // an unknown locale leaves "C" in force
  if (auto set = SingleByteCharset::ofLocale()) {
    options.charset = std::make_shared<const SingleByteCharset>(std::move(*set));
    return options;
  }
  if (!localeIsUtf8()) options.glyphs = GlyphSet::Ascii;  // a set of several bytes a character
  return options;
}

}  // namespace

bool addressesCursor(const char* term) {
  return term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
}

StandardIo openIo(int inFd, int outFd, const IoOptions& options) {
  // A file-size limit shows as a failed write ("Disk full"), and output
  // that nobody reads any more ends no run.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  const bool inTerminal = isatty(inFd) == 1;
  const bool outTerminal = isatty(outFd) == 1;
  const SingleByteCharset* charset = options.charset.get();
  StandardIo io;
  io.charset = options.charset;
  if (inTerminal || outTerminal) {
    io.tty = std::make_shared<Tty>(inTerminal ? inFd : -1, outTerminal ? outFd : -1,
                                   options.lineMode ? TtyMode::Line : TtyMode::Raw, charset);
  }
  KeyWatcher* watcher = nullptr;
  if (outTerminal && options.lineMode) {
    auto display = std::make_unique<LineDisplay>(io.tty, options.glyphs, charset);
    watcher = display.get();
    io.display = std::move(display);
  } else if (outTerminal) {
    auto display = std::make_unique<TerminalDisplay>(io.tty, options.glyphs, charset);
    watcher = display.get();
    io.display = std::move(display);
  } else {
    io.display = std::make_unique<TranscriptDisplay>(outFd);
  }
  if (inTerminal) {
    io.keys = std::make_unique<TerminalKeySource>(io.tty, watcher, options.lineMode);
  } else {
    io.keys = std::make_unique<LineKeySource>(inFd);
  }
  return io;
}

// The locale matters only to a terminal (a transcript is always UTF-8, and
// redirected input is taken as bytes), so it is looked up only for one.
StandardIo openStandardIo() {
  IoOptions options;
  if (isatty(STDIN_FILENO) == 1 || isatty(STDOUT_FILENO) == 1) options = localeOptions();
  options.lineMode = !addressesCursor(std::getenv("TERM"));
  return openIo(STDIN_FILENO, STDOUT_FILENO, options);
}

}  // namespace qb
