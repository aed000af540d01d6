// Opening the devices for standard input and output.
#pragma once

#include <memory>

#include "console/io.h"
#include "console/posix/renderer.h"

namespace qb {

class SingleByteCharset;
class Tty;

// The display and the key source a run uses, and the terminal they share
// (null when neither is a terminal), which the command runner needs too.
// Members are destroyed from the last: the keys first (a terminal key
// source refreshes the terminal display it was opened with), the character
// set last.
struct StandardIo {
  std::shared_ptr<const SingleByteCharset> charset;
  std::shared_ptr<Tty> tty;
  std::unique_ptr<Display> display;
  std::unique_ptr<KeySource> keys;
};

// The devices for standard input and output: the terminal ones where they
// are terminals, the redirected ones where not.  The user's LC_CTYPE
// becomes the program's (setlocale()), and its character set decides how
// the terminal's bytes are read and written: UTF-8
// as it is, a single-byte set through its tables (console/posix/charset.h),
// any other set with the ASCII fallback.  A terminal that cannot address
// the cursor (TERM unset, empty or "dumb") is used in line mode
// (console/posix/linemode.h).  SIGXFSZ and SIGPIPE are ignored from then
// on, so a file-size limit or a closed output shows as a failed write and
// never ends the run.
StandardIo openStandardIo();

// What openIo() is to use.
struct IoOptions {
  GlyphSet glyphs = GlyphSet::Utf8;
  std::shared_ptr<const SingleByteCharset> charset;  // null: UTF-8 (or ASCII glyphs)
  bool lineMode = false;                             // the terminal cannot address the cursor
};

// The same over the given descriptors (tests use a pseudo-terminal).
// Where either is a terminal, the two devices share one Tty, so only one
// such pair may be open at a time.
StandardIo openIo(int inFd, int outFd, const IoOptions& options);

// Whether a terminal of type `term` (the value of TERM, null when unset)
// can address the cursor.
bool addressesCursor(const char* term);

}  // namespace qb
