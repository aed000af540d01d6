#include "cmd/dircmd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/latin1_locale.h"
#include "support/requirements.h"
#include "support/rows.h"

namespace {

namespace fs = std::filesystem;
using qb::cmd::DirOptions;
using qb::cmd::Entry;

// The two literals are joined at compile time, so QB_BUILD_DIR must expand to a string literal.
const char* const Program = QB_BUILD_DIR "/quillbox-cmd";
const std::string PausePrompt = "Press any key to continue . . .";

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Moves on one byte after each hit, so overlapping occurrences count too: "aa" is found twice in
// "aaa".
std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// A fresh folder under the temporary directory, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the name it chose over the X's, so it needs this string's own writable
    // buffer.
    std::string pattern = (fs::temp_directory_path() / "qbcmd-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // The program tests compare this path with the one the program prints for its folder, so
    // symbolic links on the way to the temporary directory are resolved here.
    path_ = fs::canonical(pattern);
  }
  ~TempFolder() {
    // The overload taking an error code does not throw for a file system error, which must not
    // leave a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  void file(const std::string& name, std::size_t size = 0) const {
    // The stream is a temporary, closed at the end of this statement, so the file has its full
    // size before the next step looks at it.
    std::ofstream(path_ / name, std::ios::binary) << std::string(size, 'x');
  }
  void folder(const std::string& name) const { fs::create_directory(path_ / name); }
  // Files f000, f001, ... of no size.
  void numberedFiles(int count) const {
    char name[16];
    for (int i = 0; i < count; ++i) {
      // Three digits keep byte order and number order the same for counts up to 1000.
      std::snprintf(name, sizeof name, "f%03d", i);
      file(name);
    }
  }

 private:
  fs::path path_;
};

struct RunResult {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Reads until the end of the stream or an error. A pipe ends only when each copy of its write end
// is closed, so the caller must close its own first.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

// Runs the program in `folder` with the arguments, stdin a pipe holding `input`, and
// stdout and stderr pipes.
// `inChild` runs in the child once it is in the folder, before the program starts.
RunResult runProgram(const fs::path& folder, const std::vector<std::string>& args,
                     const std::string& input = "", void (*inChild)() = nullptr) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) return {};
  close(in[1]);
  std::vector<char*> argv{const_cast<char*>(Program)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], out[0], out[1], err[0], err[1]}) close(fd);
    if (inChild != nullptr) inChild();
    execv(Program, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult result;
  result.out = readAll(out[0]);
  result.err = readAll(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// ---------------------------------------------------------------------------------------

struct ParseCase {
  const char* text;
  // When false, only `error` is compared and the option fields are ignored. When true, `error`
  // must come back empty.
  bool ok;
  const char* pattern;
  bool wide;
  bool paged;
  const char* error;
};

// A slash starts a switch even inside a word: "dir *.gif/w" gives the pattern "*.gif" and the wide
// form, while "dir sub/a.txt" fails on "/a.txt". Each switch is a single letter, so "/wp" is
// refused whole. The command name ends at a blank or a slash, which is why "dir*.gif" is no
// command. The escape byte in the last case comes back in the message as "?".
TEST(DirCmdParse, AcceptedFormsAndErrors) {
  const ParseCase cases[] = {
      {"dir", true, "", false, false, ""},
      {"dir *.gif/w", true, "*.gif", true, false, ""},
      {"dir *.Zip/w", true, "*.Zip", true, false, ""},
      {"dir/w/p", true, "", true, true, ""},
      {"DIR *.ZIP /W", true, "*.ZIP", true, false, ""},
      {"dir /p *.txt", true, "*.txt", false, true, ""},
      {"  Dir\t/P/w  ", true, "", true, true, ""},
      {"dir /w /w", true, "", true, false, ""},
      {"copy a b", false, "", false, false, "Bad command or file name"},
      {"dirx", false, "", false, false, "Bad command or file name"},
      {"dir*.gif", false, "", false, false, "Bad command or file name"},
      {"/w dir", false, "", false, false, "Bad command or file name"},
      {"", false, "", false, false, "Bad command or file name"},
      {"dir /x", false, "", false, false, "Invalid switch - /x"},
      {"dir *.gif/wp", false, "", false, false, "Invalid switch - /wp"},
      {"dir /", false, "", false, false, "Invalid switch - /"},
      {"dir sub/a.txt", false, "", false, false, "Invalid switch - /a.txt"},
      {"dir *.gif *.txt", false, "", false, false, "Too many parameters - *.txt"},
      {"dir /\x1b[2J", false, "", false, false, "Invalid switch - /?[2J"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    const qb::cmd::ParsedCommand parsed = qb::cmd::parseCommand(c.text);
    EXPECT_EQ(parsed.ok, c.ok);
    EXPECT_EQ(parsed.error, c.error);
    if (c.ok) {
      EXPECT_EQ(parsed.options.pattern, c.pattern);
      EXPECT_EQ(parsed.options.wide, c.wide);
      EXPECT_EQ(parsed.options.paged, c.paged);
    }
  }
}

struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

// "*.*" also takes names without a dot, and "x.*" takes plain "x" but not "xy". Case is ignored
// for ASCII letters only: byte E9 does not match C9. A leading dot has to be matched by a dot in
// the pattern, so "?profile" misses ".profile", and "." and ".." are refused even for ".*".
TEST(DirCmdMatch, WildcardsCaseAndHiddenNames) {
  const MatchCase cases[] = {
      {"*.gif", "a.GIF", true},
      {"*.gif", "x.gif", true},
      {"*.GIF", "x.gif", true},
      {"*.Gif", "Pic.gIf", true},
      {"*.gif", "x.gif.bak", false},
      {"*.gif", "gif", false},
      {"*.gif", "xgif", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "abbc", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b*", "xxbxxaxx", false},
      {"*", "readme", true},
      {"*.*", "readme", true},
      {"*.*", "a.b.c", true},
      {"", "anything", true},
      {"x.*", "x", true},
      {"x.*", "xy", false},
      {"readme", "README", true},
      {"readme", "readme2", false},
      {"\xe9*", "\xe9t\xe9", true},
      {"\xe9*", "\xc9t\xe9", false},
      {"*", ".profile", false},
      {"*.*", ".profile", false},
      {"", ".profile", false},
      {"?profile", ".profile", false},
      {".*", ".profile", true},
      {".P*", ".profile", true},
      {".*", ".", false},
      {".*", "..", false},
      {"*", ".", false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
    EXPECT_EQ(qb::cmd::matchPattern(c.pattern, c.name), c.matches);
  }
}

// A small folder with a hidden file, a name holding an escape, a long file name and a
// long folder name, in no particular order.
std::vector<Entry> sampleEntries() {
  // The totals expected below come from these sizes: 1200 + 34567 + 5 + 2 + 10 + 1 + 0 = 35785 for
  // the seven visible files. The 99 bytes of .profile are left out because it is hidden, and the
  // 4096 of docs because it is a folder.
  const qb::cmd::FileTime usual{2024, 3, 5, 9, 7};
  return {
      {"readme", false, 1200, usual},
      {"Photo.GIF", false, 34567, {2023, 12, 31, 23, 59}},
      {"docs", true, 4096, {2024, 1, 2, 3, 4}},
      {".profile", false, 99, usual},
      {"this_is_a_rather_long_file_name_for_the_column.txt", false, 5, usual},
      {"abc", false, 2, usual},
      {"b\x1b[2J.gif", false, 10, usual},
      {"an_extremely_long_folder_name", true, 0, {2020, 6, 30, 18, 45}},
      {"ABC", false, 1, usual},
      {"a.gif", false, 0, usual},
  };
}

// Order ignores case, and bytes settle a tie: "ABC" is listed before "abc" although it comes later
// in the input. A name gets 40 columns, so the long one keeps 39 characters and a "~". The size or
// <DIR> ends 16 columns further on.
TEST(DirCmdListing, NormalForm) {
  const qb::cmd::Listing listing = qb::cmd::makeListing("/home/u/dl", sampleEntries(), {});
  EXPECT_TRUE(listing.found);
  EXPECT_EQ(joinLines(listing.lines), R"(
 Directory of /home/u/dl

a.gif                                                  0  2024-03-05  09:07
ABC                                                    1  2024-03-05  09:07
abc                                                    2  2024-03-05  09:07
an_extremely_long_folder_name                      <DIR>  2020-06-30  18:45
b?[2J.gif                                             10  2024-03-05  09:07
docs                                               <DIR>  2024-01-02  03:04
Photo.GIF                                          34567  2023-12-31  23:59
readme                                              1200  2024-03-05  09:07
this_is_a_rather_long_file_name_for_the~               5  2024-03-05  09:07
7 File(s)  35785 bytes
2 Dir(s)
)");
}

// Five cells of 16 columns make a row, each showing at most 15 columns of name. A folder's
// brackets count in those 15, so "[an_extremely~]" keeps 12 characters of the name where the long
// file name keeps 14.
TEST(DirCmdListing, WideForm) {
  DirOptions options;
  options.wide = true;
  const qb::cmd::Listing listing = qb::cmd::makeListing("/home/u/dl", sampleEntries(), options);
  EXPECT_TRUE(listing.found);
  EXPECT_EQ(joinLines(listing.lines), R"(
 Directory of /home/u/dl

a.gif           ABC             abc             [an_extremely~] b?[2J.gif
[docs]          Photo.GIF       readme          this_is_a_rath~
7 File(s)  35785 bytes
2 Dir(s)
)");
}

// The byte total covers the three matches only: 0 + 10 + 34567 = 34577.
TEST(DirCmdListing, PatternSelectsAndTotalsOnlyMatches) {
  DirOptions options;
  options.pattern = "*.GIF";
  options.wide = true;
  const qb::cmd::Listing listing = qb::cmd::makeListing("/d", sampleEntries(), options);
  EXPECT_EQ(joinLines(listing.lines),
            "\n Directory of /d\n\n"
            "a.gif           b?[2J.gif       Photo.GIF\n"
            "3 File(s)  34577 bytes\n"
            "0 Dir(s)\n");
}

TEST(DirCmdListing, HiddenEntriesOnlyForADotPattern) {
  DirOptions options;
  options.pattern = ".*";
  const qb::cmd::Listing listing = qb::cmd::makeListing("/d", sampleEntries(), options);
  EXPECT_EQ(joinLines(listing.lines),
            "\n Directory of /d\n\n"
            ".profile                                              99  2024-03-05  09:07\n"
            "1 File(s)  99 bytes\n"
            "0 Dir(s)\n");
}

// The heading is still there, but one message takes the place of both lines of totals.
TEST(DirCmdListing, NothingMatches) {
  DirOptions options;
  options.pattern = "*.zip";
  const qb::cmd::Listing withNoMatch = qb::cmd::makeListing("/d", sampleEntries(), options);
  EXPECT_FALSE(withNoMatch.found);
  EXPECT_EQ(joinLines(withNoMatch.lines), "\n Directory of /d\n\nFile not found\n");

  // Only hidden entries: still nothing to show.
  const qb::cmd::Listing onlyHidden = qb::cmd::makeListing("/d", {{".x", false, 1, {}}}, {});
  EXPECT_FALSE(onlyHidden.found);
  EXPECT_EQ(onlyHidden.lines.back(), "File not found");
}

// A line may take at most 79 columns, whatever the names and sizes. INT64_MAX has 19 digits, more
// than the 16 columns a size normally gets, and the total of the files passes INT64_MAX, so sizes
// have to be added and printed unsigned.
TEST(DirCmdListing, EveryLineFitsAndShowsNoControlBytes) {
  const std::string longName(200, 'n');
  std::vector<Entry> entries = {
      {longName, false, static_cast<std::uintmax_t>(INT64_MAX), {9999, 12, 31, 23, 59}},
      {longName + "d", true, 0, {}},
      {std::string("\x01\x7f\x1b]0;x\x07") + longName, false, 1, {}},
  };
  // Lengths run from 15 to 26, at and beyond what a wide cell can show, with folders and files
  // taking turns.
  for (int i = 0; i < 12; ++i) {
    entries.push_back({std::string(15 + i, static_cast<char>('a' + i)), i % 2 == 0, 3, {}});
  }
  for (bool wide : {false, true}) {
    DirOptions options;
    options.wide = wide;
    SCOPED_TRACE(wide ? "wide" : "normal");
    const qb::cmd::Listing listing = qb::cmd::makeListing("/d\x1b[H", entries, options);
    EXPECT_EQ(listing.lines[1], " Directory of /d?[H");
    for (const std::string& line : listing.lines) {
      EXPECT_LE(line.size(), 79U) << line;
      for (char c : line) {
        // Where char is signed, a byte above 127 would be negative and fail the test below for the
        // wrong reason.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 32 && byte != 127) << line;
      }
    }
  }
}

// `columns` is what the terminal shows, not the length in bytes: the name with accented letters in
// the UTF-8 cases has 15 bytes but 12 columns.
struct ShownCase {
  const char* what;
  std::string name;
  std::string shown;
  std::size_t columns;
};

// The outcome depends on the character set in force, so the caller must have installed the locale
// its cases are written for.
void expectShown(const std::vector<ShownCase>& cases) {
  for (const ShownCase& c : cases) {
    SCOPED_TRACE(c.what);
    const qb::cmd::ShownText shown = qb::cmd::showable(c.name);
    EXPECT_EQ(shown.bytes, c.shown);
    EXPECT_EQ(shown.width(), c.columns);
  }
}

// A file name can hold any bytes: whatever the encoding, none reaches the terminal as a
// control, and the columns count what the terminal shows.
TEST(DirCmdNames, OnlyPrintableCharactersOfOneColumnPass) {
  {
    qb::test::ScopedCtype utf8("C.UTF-8");
    ASSERT_TRUE(utf8.ok());
    expectShown({
        {"ASCII", "readme.txt", "readme.txt", 10},
        {"accented letters", "caf\xc3\xa9 \xc3\x89t\xc3\xa9.zip",
         "caf\xc3\xa9 \xc3\x89t\xc3\xa9.zip", 12},
        {"C0 and DEL", "a\x1b[2J\x07\x7f", "a?[2J??", 7},
        {"C1 in UTF-8",
         "\xc2\x9b"
         "2J\xc2\x9b"
         "7mX.zip",
         "?2J?7mX.zip", 11},
        {"bytes that are no UTF-8", "raw\x9b\xff.zip", "raw??.zip", 9},
        {"right-to-left override",
         "fig\xe2\x80\xae"
         "fig.exe",
         "fig?fig.exe", 11},
        {"isolates and marks", "\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c", "?x???", 5},
        {"zero-width",
         "a\xe2\x80\x8b"
         "b\xef\xbb\xbf\xc2\xad",
         "a?b??", 5},
        {"combining accent", "e\xcc\x81", "e?", 2},
        {"two columns wide",
         "\xe4\xb8\x80"
         "1",
         "?1", 2},
        {"cut short", "ab\xe2\x80", "ab??", 4},
        {"overlong form", "\xc0\xaf", "??", 2},
        {"line separator",
         "a\xe2\x80\xa8"
         "b",
         "a?b", 3},
    });
  }
  {
    qb::test::ScopedCtype ascii("C");
    ASSERT_TRUE(ascii.ok());
    // C3 A9, one letter under UTF-8, is two unprintable bytes here, so with 9B it makes three
    // question marks.
    expectShown({{"8-bit bytes in the C locale", "caf\xc3\xa9\x9b", "caf???", 6}});
  }
  qb::test::Latin1Locale latin1;
  if (!latin1.ok()) {
    // Returning here lets the test pass on the UTF-8 and C cases alone, with the reason printed.
    std::printf("Latin-1 cases left out: %s\n", latin1.whyNot().c_str());
    return;
  }
  qb::test::ScopedCtype single(qb::test::Latin1Locale::name(), latin1.path());
  ASSERT_TRUE(single.ok());
  // Now C3 and A9 are two printable characters of one column each, which makes 3 + 1 + 1 + 2 = 7
  // columns in the first case.
  expectShown({
      {"Latin-1 letters", "caf\xe9 \xc3\xa9", "caf\xe9 \xc3\xa9", 7},
      {"Latin-1 C1 controls",
       "a\x9b"
       "2J\x85\x9f",
       "a?2J??", 6},
      {"Latin-1 soft hyphen",
       "a\xad"
       "b",
       "a?b", 3},
  });
}

// Shortened and padded by columns, not bytes, so the columns stay in line.
TEST(DirCmdNames, ListingColumnsCountColumnsNotBytes) {
  qb::test::ScopedCtype utf8("C.UTF-8");
  ASSERT_TRUE(utf8.ok());
  const qb::cmd::FileTime t{2024, 3, 5, 9, 7};
  // Sixteen characters of three bytes each: 48 bytes would overflow the 40-column name field, but
  // 16 columns leave 24 blanks of padding.
  std::string euros;
  for (int i = 0; i < 16; ++i) euros += "\xe2\x82\xac";
  const std::string e = "\xc3\xa9";
  const std::vector<Entry> entries = {
      {"caf" + e + ".zip", false, 1, t},
      {"\xc2\x9b"
       "2J.zip",
       false, 2, t},
      {e + std::string(44, 'e'), false, 3, t},
      {euros, true, 0, t},
  };
  // Names sort by their bytes; each name column is 40 columns wide.
  const std::string date = "  2024-03-05  09:07\n";
  // The third name has 45 columns and is cut to the accented letter, 38 plain ones and "~", which
  // makes 40. Counted in bytes it would lose one letter more.
  EXPECT_EQ(joinLines(qb::cmd::makeListing("/d", entries, {}).lines),
            "\n Directory of /d\n\n"
            "caf" +
                e + ".zip" + std::string(32, ' ') + std::string(15, ' ') + "1" + date + "?2J.zip" +
                std::string(33, ' ') + std::string(15, ' ') + "2" + date + e +
                std::string(38, 'e') + "~" + std::string(15, ' ') + "3" + date + euros +
                std::string(24, ' ') + std::string(11, ' ') + "<DIR>" + date +
                "3 File(s)  6 bytes\n"
                "1 Dir(s)\n");
  DirOptions wide;
  wide.wide = true;
  // Of the 15 columns in a cell, the two brackets and the "~" leave 12 for the folder's name.
  std::string twelveEuros;
  for (int i = 0; i < 12; ++i) twelveEuros += "\xe2\x82\xac";
  EXPECT_EQ(joinLines(qb::cmd::makeListing("/d", entries, wide).lines),
            "\n Directory of /d\n\n"
            "caf" +
                e + ".zip        ?2J.zip         " + e + std::string(13, 'e') + "~ [" +
                twelveEuros +
                "~]\n"
                "3 File(s)  6 bytes\n"
                "1 Dir(s)\n");
}

struct KeyCase {
  std::string bytes;
  bool utf8;
  std::optional<std::size_t> length;  // none: the key is not complete yet
};

// The pause takes one whole key, however many bytes the terminal sends for it.
TEST(DirCmdPause, TellsWhereTheFirstKeyEnds) {
  // Left empty, it marks the cases in which more bytes are needed.
  const std::optional<std::size_t> more;
  // Bytes after the first key are not counted, so "\x1b[Az" gives 3 and "z" stays for the next
  // key. A control byte ends an unfinished sequence without joining it, which keeps Ctrl+C from
  // being swallowed. A lead byte followed by something that cannot continue it counts alone:
  // "\xc3x" gives 1.
  const KeyCase cases[] = {
      {"x", true, 1},
      {"xy", true, 1},
      {"\x1b", true, more},  // a lone ESC, unless more comes soon
      {"\x1b[", true, more},
      {"\x1b[A", true, 3},   // Up
      {"\x1b[Az", true, 3},  // and the next key
      {"\x1b[15", true, more},
      {"\x1b[15~", true, 5},   // F5
      {"\x1b[1;5D", true, 6},  // Ctrl+Left
      {"\x1bOP", true, 3},     // F1
      {"\x1bO", true, more},
      {"\x1b[[A", true, 4},  // F1 on the Linux console
      {"\x1b[[", true, more},
      {"\x1bx", true, 2},       // Alt+x
      {"\x1b\x1b", true, 1},    // ESC, then ESC
      {"\x1b[2\x03", true, 3},  // broken off by Ctrl+C: that is the next key
      {"\xc3\xa9", true, 2},    // a UTF-8 character
      {"\xc3", true, more},
      {"\xc3x", true, 1},
      {"\xe2\x82\xac", true, 3},
      {"\x1b\xc3\xa9", true, 3},  // Alt with it
      {"\xc3\xa9", false, 1},     // two characters of a single-byte set
  };
  for (const KeyCase& c : cases) {
    // The keys hold escapes and broken characters, so a failure names them by their byte values.
    std::string trace;
    for (unsigned char b : c.bytes) trace += std::to_string(b) + " ";
    SCOPED_TRACE(trace + (c.utf8 ? "utf8" : "single-byte"));
    EXPECT_EQ(qb::cmd::keyLength(c.bytes, c.utf8), c.length);
  }
}

TEST(DirCmdReadFolder, DescribesFilesFoldersAndLinks) {
  TempFolder temp;
  temp.file("f.txt", 5);
  temp.folder("d");
  temp.file(".hidden");
  // A relative target is resolved from the link's own folder, so this one leads to "d" and has to
  // be described as a folder. The link with no target must still be listed, as something that is
  // not a folder.
  fs::create_symlink("d", temp.path() / "to-d");
  fs::create_symlink("missing", temp.path() / "broken");
  const std::time_t when = 1700000000;
  // The first time is the last access and the second the last change; both are set, so the
  // expected value does not depend on when the test runs.
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (temp.path() / "f.txt").c_str(), times, 0), 0);

  std::error_code error;
  std::vector<Entry> entries = qb::cmd::readFolder(temp.path().string(), error);
  ASSERT_FALSE(error) << error.message();
  // A folder is read in no promised order, so the entries are sorted before they are compared by
  // position.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  // The hidden file is among the five, since leaving it out is the listing's work; "." and ".."
  // are not.
  ASSERT_EQ(entries.size(), 5U);
  const char* names[] = {".hidden", "broken", "d", "f.txt", "to-d"};
  const bool dirs[] = {false, false, true, false, true};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, names[i]);
    EXPECT_EQ(entries[i].isDir, dirs[i]) << names[i];
  }
  EXPECT_EQ(entries[3].size, 5U);
  std::tm local{};
  // The expected time is worked out in the local zone as well, so the test holds in any time zone.
  localtime_r(&when, &local);
  const qb::cmd::FileTime& t = entries[3].time;
  EXPECT_EQ(t.year, local.tm_year + 1900);
  EXPECT_EQ(t.month, local.tm_mon + 1);
  EXPECT_EQ(t.day, local.tm_mday);
  EXPECT_EQ(t.hour, local.tm_hour);
  EXPECT_EQ(t.minute, local.tm_min);
}

TEST(DirCmdReadFolder, MissingFolderIsAnError) {
  // The error is what tells a folder that cannot be read from an empty one, as both give no
  // entries.
  std::error_code error;
  EXPECT_TRUE(qb::cmd::readFolder("/nonexistent/qbcmd/folder", error).empty());
  EXPECT_TRUE(error);
}

// ---------------------------------------------------------------------------------------

class DirCmdProgram : public ::testing::Test {
 protected:
  // The five visible files add up to 3 + 4 + 50 + 0 + 0 = 57 bytes. "gif" and "x.gif.bak" are
  // there to be missed by "*.gif", and the hidden file matches its ending but must stay out.
  void SetUp() override {
    temp.file("a.GIF", 3);
    temp.file("x.gif", 4);
    temp.file("notes.txt", 50);
    temp.file("gif");
    temp.file("x.gif.bak");
    temp.file(".hidden.gif");
    temp.folder("sub");
  }
  std::string heading() const { return "\n Directory of " + temp.path().string() + "\n\n"; }
  TempFolder temp;
};

struct ProgramCase {
  std::vector<std::string> args;
  int status;
  std::string out;  // "@" stands for the heading
};

TEST_F(DirCmdProgram, ArgumentsStatusAndOutput) {
  const std::string gifs = "@a.GIF           x.gif\n2 File(s)  7 bytes\n0 Dir(s)\n";
  // Status 0 means that something was listed, 1 that nothing matched or the command was refused,
  // with the message on stdout, and 2 that the program's own arguments were wrong. Command words
  // may come as one argument or several.
  const ProgramCase cases[] = {
      {{"/C", "dir *.gif/w"}, 0, gifs},
      {{"/c", "DIR", "*.GIF", "/W"}, 0, gifs},
      {{"/C", "dir *.zip"}, 1, "@File not found\n"},
      {{"/C", "copy a b"}, 1, "Bad command or file name\n"},
      {{"/C", "dir /q"}, 1, "Invalid switch - /q\n"},
      {{}, 2, ""},
      {{"/C"}, 2, ""},
      {{"/C", "  "}, 2, ""},
      {{"/K", "dir"}, 2, ""},
      {{"dir"}, 2, ""},
  };
  for (const ProgramCase& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    const RunResult run = runProgram(temp.path(), c.args);
    EXPECT_EQ(run.status, c.status);
    std::string expected = c.out;
    if (expected.starts_with("@")) expected = heading() + expected.substr(1);
    EXPECT_EQ(run.out, expected);
    // Checked both ways: stderr must hold something when the status is 2 and nothing otherwise.
    EXPECT_EQ(run.err.empty(), c.status != 2) << run.err;
  }
}

TEST_F(DirCmdProgram, NormalFormListsEverythingButHiddenEntries) {
  const RunResult run = runProgram(temp.path(), {"/C", "dir"});
  EXPECT_EQ(run.status, 0);
  const std::string names[] = {"a.GIF", "gif", "notes.txt", "sub", "x.gif", "x.gif.bak"};
  std::size_t at = 0;
  for (const std::string& name : names) {
    // Each search starts at the hit before it, so the names must appear in this order. The newline
    // and the blank around a name keep "x.gif" from being found in the line of "x.gif.bak".
    at = run.out.find("\n" + name + " ", at);
    EXPECT_NE(at, std::string::npos) << name;
  }
  EXPECT_EQ(run.out.find(".hidden"), std::string::npos);
  EXPECT_HAS_ROWS(run.out, "5 File(s)  57 bytes\n1 Dir(s)\n");
}

// Sizes and dates past what 32 bits hold are listed as they are, on every
// target, and count in the totals.
TEST(DirCmdLargeFiles, SizesOver4GiBAndDatesAfter2038AreListed) {
  TempFolder temp;
  const struct {
    const char* name;
    off_t size;
    time_t when;
  } files[] = {
      {"big.iso", off_t{3} << 30, 1700000000},             // 2023-11-14 22:13 UTC
      {"huge.img", off_t{5} << 30, 2000000000},            // 2033-05-18 03:33 UTC
      {"future.txt", 7, 2208988800 + 13 * 3600 + 5 * 60},  // 2040-01-01 13:05 UTC
  };
  for (const auto& f : files) {
    const std::string path = (temp.path() / f.name).string();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << f.name;
    ASSERT_EQ(ftruncate(fd, f.size), 0) << f.name;
    close(fd);
    const timespec times[2] = {{f.when, 0}, {f.when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << f.name;
  }
  const RunResult run = runProgram(temp.path(), {"/C", "dir"}, "", [] { setenv("TZ", "UTC0", 1); });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "\n Directory of " + temp.path().string() + "\n\n" +
                "big.iso                                       3221225472  2023-11-14  22:13\n"
                "future.txt                                             7  2040-01-01  13:05\n"
                "huge.img                                      5368709120  2033-05-18  03:33\n"
                "3 File(s)  8589934599 bytes\n0 Dir(s)\n");
}

// An entry that cannot be looked at (here: its folder may be read but not
// searched) is listed with the reason and counted; none goes missing.
TEST(DirCmdUnreadable, EntriesThatCannotBeLookedAtAreListedWithTheReason) {
  TempFolder temp;
  temp.folder("locked");
  const fs::path locked = temp.path() / "locked";
  std::ofstream(locked / "one.txt") << "abc";
  std::ofstream(locked / "two.txt") << "abcd";
  fs::permissions(temp.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  // In a child, which as root takes the user nobody, for whom the bits count.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    std::error_code error;
    std::vector<Entry> entries = qb::cmd::readFolder(locked.string(), error);
    if (error) _exit(126);
    const std::string text =
        joinLines(qb::cmd::makeListing("x", std::move(entries), DirOptions{}).lines);
    _exit(write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 127);
  }
  close(out[1]);
  const std::string text = readAll(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  chmod(locked.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(text,
            "\n Directory of x\n\n"
            "one.txt                                  <Permission denied>\n"
            "two.txt                                  <Permission denied>\n"
            "2 File(s)  0 bytes\n0 Dir(s)\n");
}

// With stdout a pipe the screen is 25 lines high, so a paged listing would pause after
// every 23 lines; but from input that is no terminal it never pauses, so it reads none
// of that input (a script's next line stays for the program that reads on).
TEST(DirCmdPaging, NeverPausesWhenInputIsNoTerminal) {
  for (const char* command : {"dir/w/p", "dir/p"}) {
    SCOPED_TRACE(command);
    TempFolder temp;
    // Even the wide form needs 30 rows for 150 names, more than one screenful, so both commands
    // would have had reason to pause.
    temp.numberedFiles(150);
    const RunResult run = runProgram(temp.path(), {"/C", command}, "next.zip\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(countOf(run.out, PausePrompt), 0U);
    EXPECT_HAS_ROWS(run.out, "150 File(s)  0 bytes\n0 Dir(s)\n");
    for (int i = 0; i < 150; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%03d", i);
      EXPECT_NE(run.out.find(name), std::string::npos) << name;
    }
  }
}

// The pause on a real terminal: a pseudo-terminal `rows` lines high (10 unless told),
// so a screenful is 8 lines and a wide listing of 20 files (9 lines) pauses once,
// before "0 Dir(s)".
struct TerminalRun {
  int status = -1;
  std::string out;
  std::string unread;  // input left for whatever reads on
  // Taken before the program starts, while it waits at the prompt, and after it has ended.
  termios before{}, during{}, after{};
  // Also set back to false when the keys could not be sent.
  bool sawPrompt = false;
};

TerminalRun runOnTerminal(const fs::path& folder, const std::string& keys,
                          unsigned short rows = 10) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const std::string slaveName = ptsname(master);
  const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  const winsize size{rows, 80, 0, 0};
  ioctl(master, TIOCSWINSZ, &size);
  tcgetattr(slave, &run.before);

  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int tty = open(slaveName.c_str(), O_RDWR);
    if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0 || chdir(folder.c_str()) != 0) _exit(126);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(tty, 2);
    for (int fd : {tty, master, slave}) close(fd);
    execl(Program, Program, "/C", "dir/w/p", static_cast<char*>(nullptr));
    _exit(127);
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto readSome = [&] {
    pollfd p{master, POLLIN, 0};
    char buffer[1024];
    if (poll(&p, 1, 50) > 0) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) run.out.append(buffer, n);
    }
  };
  while (run.out.find(PausePrompt) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    readSome();
  }
  run.sawPrompt = run.out.find(PausePrompt) != std::string::npos;
  tcgetattr(slave, &run.during);
  if (write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) {
    run.sawPrompt = false;
  }
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    readSome();
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 0) > 0 && (p.revents & POLLIN);) {
    char buffer[1024];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    run.out.append(buffer, n);
  }
  tcgetattr(slave, &run.after);
  termios drain = run.after;
  drain.c_lflag &= static_cast<tcflag_t>(~ICANON);
  drain.c_cc[VMIN] = 0;
  drain.c_cc[VTIME] = 0;
  tcsetattr(slave, TCSANOW, &drain);
  char rest[64];
  const ssize_t left = read(slave, rest, sizeof rest);
  if (left > 0) run.unread.assign(rest, static_cast<std::size_t>(left));
  close(slave);
  close(master);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool cooked(const termios& mode) {
  return (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0 && (mode.c_lflag & ISIG) != 0;
}

struct TerminalCase {
  std::string keys;
  int status;
  bool listingFinished;
  std::string unread;
};

TEST(DirCmdTerminal, PauseUsesRawModeAndAlwaysRestoresIt) {
  QB_REQUIRE_PSEUDO_TERMINALS();
  // 130 is 128 plus the number of SIGINT, and it has to be an exit status: a program killed by the
  // signal would give -1 here.
  const TerminalCase cases[] = {
      {"x", 0, true, ""},
      {"\x03", 130, false, ""},         // Ctrl+C
      {"\x1b[A", 0, true, ""},          // Up: one key, all of it taken
      {"\x1b[15~", 0, true, ""},        // F5
      {"\x1b[Dnext", 0, true, "next"},  // Left, and what was typed after it
  };
  for (const TerminalCase& c : cases) {
    SCOPED_TRACE(c.keys);
    TempFolder temp;
    temp.numberedFiles(20);
    const TerminalRun run = runOnTerminal(temp.path(), c.keys);
    ASSERT_TRUE(cooked(run.before));
    ASSERT_TRUE(run.sawPrompt) << run.out;
    // The eight lines are a blank, the heading, a blank, four rows of five names and the file
    // total.
    EXPECT_EQ(countOf(run.out.substr(0, run.out.find(PausePrompt)), "\n"), 8U) << run.out;
    // Keys come singly and unseen during the pause, while signal keys stay on, so Ctrl+C still
    // interrupts.
    EXPECT_EQ(run.during.c_lflag & (ICANON | ECHO), 0U);
    EXPECT_NE(run.during.c_lflag & ISIG, 0U);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(cooked(run.after));
    EXPECT_EQ(run.out.find("0 Dir(s)") != std::string::npos, c.listingFinished) << run.out;
    EXPECT_EQ(countOf(run.out, PausePrompt), 1U);
    // Of "\x1b[Dnext" the pause may take only the three bytes of the arrow key; the rest belongs
    // to whatever reads next.
    EXPECT_EQ(run.unread, c.unread);
  }
}

// A screenful is the terminal's height less two, but no more than Quillbox's 25 rows
// hold: a listing there scrolls inside them, so on a taller terminal a longer page
// would scroll its first lines out of sight before its pause.
TEST(DirCmdTerminal, PagesFitTheScreenOfTwentyFiveRows) {
  QB_REQUIRE_PSEUDO_TERMINALS();
  const struct {
    unsigned short rows;
    std::size_t pageLines;
  } cases[] = {{24, 22}, {25, 23}, {40, 23}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    TempFolder temp;
    temp.numberedFiles(200);                                           // 45 lines in the wide form
    const TerminalRun run = runOnTerminal(temp.path(), "xx", c.rows);  // for up to two pauses
    ASSERT_TRUE(run.sawPrompt) << run.out;
    const std::string page = run.out.substr(0, run.out.find(PausePrompt));
    EXPECT_EQ(countOf(page, "\n"), c.pageLines) << run.out;
    EXPECT_EQ(run.status, 0);
  }
}

}  // namespace
