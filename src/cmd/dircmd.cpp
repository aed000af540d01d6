#include "cmd/dircmd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cwchar>
#include <utility>

namespace qb::cmd {

// The build sets _FILE_OFFSET_BITS=64 and _TIME_BITS=64, so that a file over
// 2 GiB or dated after 2038 is listed like any other on 32-bit targets too.
static_assert(sizeof(off_t) == 8, "64-bit file offsets");
static_assert(sizeof(time_t) == 8, "64-bit times");

namespace {

// Normal form: the name column, then the size (or "<DIR>") right-aligned, then the
// date.  40 + 1 + 15 + 2 + 17 = 75 columns.  A longer name is shortened with '~' so
// that every entry keeps to one line and the paging count stays one line per entry.
constexpr std::size_t NameWidth = 40;
constexpr std::size_t SizeWidth = 15;
// Wide form: five cells of 16 columns, each holding at most 15 characters, the last
// one unpadded, so 4 * 16 + 15 = 79 columns at most.
constexpr std::size_t WideCell = 16;
constexpr std::size_t WideColumns = 5;

unsigned char upperByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(upperByte(static_cast<unsigned char>(c)));
  return out;
}

bool sameByte(char a, char b) {
  return upperByte(static_cast<unsigned char>(a)) == upperByte(static_cast<unsigned char>(b));
}

// Plain wildcard match; on a mismatch after a '*', the '*' takes one byte more.
bool globMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || sameByte(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Upper-cased names first, plain byte order to break ties ("ABC" before "abc").
bool nameBefore(const Entry& a, const Entry& b) {
  const int c = upperCase(a.name).compare(upperCase(b.name));
  return c != 0 ? c < 0 : a.name < b.name;
}

std::string padLeft(const std::string& text, std::size_t width) {
  return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

std::string dateText(const FileTime& t) {
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d  %02d:%02d", t.year, t.month, t.day, t.hour,
                t.minute);
  return buffer;
}

std::string normalLine(const Entry& e) {
  std::string line = fitted(showable(e.name), NameWidth);
  // An entry that could not be looked at: the reason where the size and
  // the date would stand, cut to the width of the line.
  if (!e.unreadable.empty()) {
    return line + ' ' + shorten(showable("<" + e.unreadable + ">"), SizeWidth + 2 + 17);
  }
  line += ' ' + padLeft(e.isDir ? "<DIR>" : std::to_string(e.size), SizeWidth);
  return line + "  " + dateText(e.time);
}

// A cell of the wide form and its width in columns.
std::pair<std::string, std::size_t> wideCell(const Entry& e) {
  const ShownText name = showable(e.name);
  std::string cell =
      e.isDir ? '[' + shorten(name, WideCell - 3) + ']' : shorten(name, WideCell - 1);
  const std::size_t limit = e.isDir ? WideCell - 3 : WideCell - 1;
  const std::size_t width = std::min(name.width(), limit) + (e.isDir ? 2 : 0);
  return {std::move(cell), width};
}

// Characters that steer the direction or shaping of the text around them, or are not
// shown at all, but that a terminal may still count as one column.
bool isFormatCharacter(char32_t c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE0FFF);
}

bool isShowable(wchar_t wc) {
  const auto c = static_cast<char32_t>(wc);
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || isFormatCharacter(c)) return false;
  return wcwidth(wc) == 1;
}

bool isFinal(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

ParsedCommand parseCommand(std::string_view text) {
  ParsedCommand result;
  bool haveCommand = false, havePattern = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (isBlank(text[i])) {
      ++i;
      continue;
    }
    // A piece is a word, or a switch ('/' and what follows up to a blank or '/').
    const std::size_t start = i;
    if (text[i] == '/') ++i;
    while (i < text.size() && !isBlank(text[i]) && text[i] != '/') ++i;
    const std::string_view piece = text.substr(start, i - start);
    if (!haveCommand) {
      if (upperCase(piece) != "DIR") return {false, {}, "Bad command or file name"};
      haveCommand = true;
    } else if (piece[0] == '/') {
      const std::string name = upperCase(piece.substr(1));
      if (name == "W") {
        result.options.wide = true;
      } else if (name == "P") {
        result.options.paged = true;
      } else {
        return {false, {}, "Invalid switch - " + printable(piece)};
      }
    } else if (havePattern) {
      return {false, {}, "Too many parameters - " + printable(piece)};
    } else {
      result.options.pattern = piece;
      havePattern = true;
    }
  }
  if (!haveCommand) return {false, {}, "Bad command or file name"};
  result.ok = true;
  return result;
}

bool matchPattern(std::string_view pattern, std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
  if (pattern.empty() || globMatch(pattern, name)) return true;
  // "x.*" also stands for "x" with no extension at all.
  return pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
         globMatch(pattern.substr(0, pattern.size() - 2), name);
}

ShownText showable(std::string_view text) {
  ShownText out;
  std::mbstate_t state{};
  for (std::size_t i = 0; i < text.size();) {
    wchar_t wc = 0;
    const std::size_t n = std::mbrtowc(&wc, text.data() + i, text.size() - i, &state);
    const bool character =
        n != static_cast<std::size_t>(-1) && n != static_cast<std::size_t>(-2) && n != 0;
    if (character && isShowable(wc)) {
      out.bytes += text.substr(i, n);
    } else {
      out.bytes += '?';
    }
    out.ends.push_back(out.bytes.size());
    if (character) {
      i += n;
    } else {
      ++i;  // a byte that is no character, or a NUL: one '?', and on from the next
      state = std::mbstate_t{};
    }
  }
  return out;
}

std::string printable(std::string_view text) { return showable(text).bytes; }

std::string shorten(const ShownText& text, std::size_t width) {
  if (text.width() <= width) return text.bytes;
  if (width == 0) return {};
  const std::size_t keep = width - 1;  // characters, then the '~'
  return text.bytes.substr(0, keep == 0 ? 0 : text.ends[keep - 1]) + '~';
}

std::string fitted(const ShownText& text, std::size_t width) {
  std::string out = shorten(text, width);
  const std::size_t used = std::min(text.width(), width);
  return out + std::string(width - used, ' ');
}

std::optional<std::size_t> keyLength(std::string_view bytes, bool utf8) {
  if (bytes.empty()) return std::nullopt;
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char first = at(0);
  // A character: one byte, or a UTF-8 lead byte and its continuation bytes.
  const auto character = [&](std::size_t start) -> std::optional<std::size_t> {
    const unsigned char lead = at(start);
    if (!utf8 || lead < 0xC0 || lead > 0xF7) return 1;
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    std::size_t k = 1;
    while (k < length && start + k < bytes.size() && (at(start + k) & 0xC0) == 0x80) ++k;
    if (k == length || start + k < bytes.size()) return k;  // whole, or cut by another byte
    return std::nullopt;
  };
  if (first != 0x1B) return character(0);
  if (bytes.size() < 2) return std::nullopt;
  const unsigned char second = at(1);
  if (second == 0x1B) return 1;  // ESC typed twice: two keys
  if (second == '[' || second == 'O') {
    std::size_t i = 2;
    if (second == '[' && i < bytes.size() && bytes[i] == '[') ++i;  // ESC [ [ A: one more
    if (second == '[' && i == 3) return i < bytes.size() ? std::optional(i + 1) : std::nullopt;
    for (; i < bytes.size(); ++i) {
      if (isFinal(at(i))) return i + 1;
      if (at(i) < 0x20 || at(i) > 0x3F) return i;  // broken off: the key ends before it
    }
    return std::nullopt;
  }
  const auto alt = character(1);  // Alt with a key
  if (!alt) return std::nullopt;
  return 1 + *alt;
}

Listing makeListing(std::string_view folder, std::vector<Entry> entries,
                    const DirOptions& options) {
  Listing out;
  out.lines = {"", " Directory of " + printable(folder), ""};
  std::erase_if(entries, [&](const Entry& e) { return !matchPattern(options.pattern, e.name); });
  if (entries.empty()) {
    out.lines.emplace_back("File not found");
    return out;
  }
  out.found = true;
  std::sort(entries.begin(), entries.end(), nameBefore);

  std::uintmax_t files = 0, dirs = 0, bytes = 0;
  std::string row;
  std::size_t cells = 0;
  std::size_t rowWidth = 0;  // in columns
  for (const Entry& e : entries) {
    if (e.isDir) {
      ++dirs;
    } else {
      ++files;
      bytes += e.size;
    }
    if (!options.wide) {
      out.lines.push_back(normalLine(e));
      continue;
    }
    if (cells > 0) row.append(cells * WideCell - rowWidth, ' ');
    auto [cell, width] = wideCell(e);
    row += cell;
    rowWidth = cells * WideCell + width;
    if (++cells == WideColumns) {
      out.lines.push_back(std::move(row));
      row.clear();
      cells = 0;
      rowWidth = 0;
    }
  }
  if (cells > 0) out.lines.push_back(std::move(row));
  out.lines.push_back(std::to_string(files) + " File(s)  " + std::to_string(bytes) + " bytes");
  out.lines.push_back(std::to_string(dirs) + " Dir(s)");
  return out;
}

std::vector<Entry> readFolder(const std::string& path, std::error_code& error) {
  error.clear();
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    error = std::error_code(errno, std::system_category());
    return {};
  }
  std::vector<Entry> entries;
  for (;;) {
    errno = 0;
    const dirent* item = readdir(dir);
    if (item == nullptr) {
      if (errno != 0) error = std::error_code(errno, std::system_category());
      break;
    }
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    if (fstatat(dirfd(dir), name.c_str(), &info, 0) != 0 &&
        fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // Removed since the folder was read: not there to list.  Any other
      // reason is listed in the entry's place, so that no file goes
      // missing from the listing, its count or its bytes unseen.
      if (errno == ENOENT) continue;
      Entry e;
      e.name = name;
      e.unreadable = std::error_code(errno, std::system_category()).message();
      entries.push_back(std::move(e));
      continue;
    }
    std::tm local{};
    const std::time_t when = info.st_mtime;
    localtime_r(&when, &local);
    Entry e;
    e.name = name;
    e.isDir = S_ISDIR(info.st_mode);
    e.size = e.isDir ? 0 : static_cast<std::uintmax_t>(info.st_size);
    e.time = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
    entries.push_back(std::move(e));
  }
  closedir(dir);
  if (error) return {};
  return entries;
}

}  // namespace qb::cmd
