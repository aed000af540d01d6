// Opening the devices for standard input and output.
#pragma once

#include <memory>

#include "console/io.h"
#include "console/posix/renderer.h"

namespace qb {

// The display and the key source a run uses.  `keys` is declared last, so
// it is destroyed first: a terminal key source refreshes the terminal
// display it was opened with.
struct StandardIo {
  std::unique_ptr<Display> display;
  std::unique_ptr<KeySource> keys;
};

// The devices for standard input and output: the terminal ones where they
// are terminals, the redirected ones where not; glyphs in UTF-8 when the
// locale's character set is UTF-8, else the ASCII fallback.  SIGXFSZ is
// ignored from then on, so a file-size limit shows as a failed write.
StandardIo openStandardIo();
// The same over the given descriptors, with the given glyphs (tests use a
// pseudo-terminal).  Where either is a terminal, the two devices share one
// Tty, so only one such pair may be open at a time.
StandardIo openIo(int inFd, int outFd, GlyphSet glyphs);

}  // namespace qb
