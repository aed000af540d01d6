// The stand-in command interpreter's one command: a listing of the current folder.
//
// The interpreter understands "dir", optionally followed by one file pattern and the
// switches /w (wide) and /p (pause per screenful).  Everything here is pure except
// readFolder, which reads a real folder; the program in main.cpp does the output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qb::cmd {

// What a "dir" command asks for.  An empty pattern means every entry.
struct DirOptions {
  std::string pattern;
  bool wide = false;
  bool paged = false;
};

// The outcome of parseCommand: when ok is false, error holds the one-line message.
struct ParsedCommand {
  bool ok = false;
  DirOptions options;
  std::string error;
};

// Parses a command text such as "dir *.gif/w", "dir/w/p" or "DIR /p *.TXT".  Words are
// separated by blanks or tabs; a '/' starts a switch, also when glued to the word before.
// The command word "dir" and the switches /w and /p are case-insensitive.  Errors:
// another command word gives "Bad command or file name", an unknown switch gives
// "Invalid switch - /<text>", a second pattern gives "Too many parameters - <word>".
ParsedCommand parseCommand(std::string_view text);

// True when the name matches the pattern: '*' stands for any run of bytes, '?' for one
// byte, and ASCII letters match regardless of case.  A pattern ending in ".*" also
// matches names without a dot, so "*.*" matches everything, like "*" or the empty
// pattern.  Names starting with '.' match only a pattern starting with '.'; "." and ".."
// never match.
bool matchPattern(std::string_view pattern, std::string_view name);

// A modification time in local time, as shown in the listing.
struct FileTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
};

// One entry of a folder.  The size is ignored for folders.  An entry that
// could not be looked at has the reason in `unreadable` (size and time then
// unknown): it is listed and counted as a file of no bytes, with the reason
// in place of its size and date (the wide form shows its name only).
struct Entry {
  std::string name;
  bool isDir = false;
  std::uintmax_t size = 0;
  FileTime time;
  std::string unreadable{};
};

// The lines of a listing, without line ends; found is false when nothing matched.
struct Listing {
  std::vector<std::string> lines;
  bool found = false;
};

// A text made safe to show: `bytes` go to the terminal as they are, and every character
// in them takes exactly one column, so the text is `width()` columns wide.
struct ShownText {
  std::string bytes;
  std::vector<std::size_t> ends;  // where each character ends in `bytes`
  std::size_t width() const { return ends.size(); }
};

// The text decoded in the character set of the locale (LC_CTYPE; the calling thread's
// locale, see uselocale(3)): printable characters one column wide pass as they are;
// every other character becomes '?' (controls C0, DEL and C1, bidirectional and other
// format characters, zero-width and combining characters, wide ones), and so does every
// byte that is no character of the set.  So no byte of a name, in any encoding, reaches
// the terminal as a control.
ShownText showable(std::string_view text);

// The bytes of showable(text).
std::string printable(std::string_view text);

// The text when it is at most `width` columns wide; else its first width - 1 characters
// and '~'.
std::string shorten(const ShownText& text, std::size_t width);

// The same, followed by blanks up to `width` columns.
std::string fitted(const ShownText& text, std::size_t width);

// How many of `bytes`, the input read so far at a pause, make up the first key: every
// escape sequence (ESC [ ... final, ESC O x, ESC [ [ x), Alt with a key (ESC and one
// character) and, where `utf8`, a multi-byte character count as one key.  Nothing while
// the key is unfinished (a lone ESC stays unfinished until the caller's wait for more
// ends: it is then a key of its own).
std::optional<std::size_t> keyLength(std::string_view bytes, bool utf8);

// Builds the listing of the entries of `folder` that match options.pattern: the heading
// (an empty line, " Directory of <folder>", an empty line), then the entries sorted by
// their upper-cased names and then by their names, and the closing lines
// "<n> File(s)  <bytes> bytes" and "<n> Dir(s)".  When nothing matches, the heading is
// followed by "File not found" alone.  Every line fits in 79 columns, except a heading
// naming a longer folder path.
Listing makeListing(std::string_view folder, std::vector<Entry> entries, const DirOptions& options);

// Reads the entries of a folder, "." and ".." left out, hidden entries included.  A link
// is described by what it points to, or by itself when that cannot be reached (a broken
// link is shown as a file).  Entries that vanish while being read are left out; one
// that cannot be looked at for another reason is kept, with the reason (Entry). On
// failure returns nothing and sets error.
std::vector<Entry> readFolder(const std::string& path, std::error_code& error);

}  // namespace qb::cmd
