#include "console/posix/standardio.h"

#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <utility>

#include "console/posix/redirected.h"
#include "console/posix/terminal.h"
#include "console/posix/tty.h"

namespace qb {

namespace {

// UTF-8 glyphs when the locale's character set (LC_CTYPE) is UTF-8.
GlyphSet localeGlyphs() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return GlyphSet::Ascii;
  const char* codeset = nl_langinfo_l(CODESET, locale);
  const bool utf8 =
      codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
  freelocale(locale);
  return utf8 ? GlyphSet::Utf8 : GlyphSet::Ascii;
}

}  // namespace

StandardIo openIo(int inFd, int outFd, GlyphSet glyphs) {
  std::signal(SIGXFSZ, SIG_IGN);
  const bool inTerminal = isatty(inFd) == 1;
  const bool outTerminal = isatty(outFd) == 1;
  std::shared_ptr<Tty> tty;
  if (inTerminal || outTerminal) {
    tty = std::make_shared<Tty>(inTerminal ? inFd : -1, outTerminal ? outFd : -1);
  }
  StandardIo io;
  TerminalDisplay* terminalDisplay = nullptr;
  if (outTerminal) {
    auto display = std::make_unique<TerminalDisplay>(tty, glyphs);
    terminalDisplay = display.get();
    io.display = std::move(display);
  } else {
    io.display = std::make_unique<TranscriptDisplay>(outFd);
  }
  if (inTerminal) {
    io.keys = std::make_unique<TerminalKeySource>(tty, terminalDisplay);
  } else {
    io.keys = std::make_unique<LineKeySource>(inFd);
  }
  return io;
}

// The glyphs matter only to a terminal, so the locale is looked up only for one.
StandardIo openStandardIo() {
  const GlyphSet glyphs = isatty(STDOUT_FILENO) == 1 ? localeGlyphs() : GlyphSet::Utf8;
  return openIo(STDIN_FILENO, STDOUT_FILENO, glyphs);
}

}  // namespace qb
