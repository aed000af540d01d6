#include "cmd/dircmd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace qb::cmd {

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
  std::string line = shorten(printable(e.name), NameWidth);
  line.resize(NameWidth, ' ');
  line += ' ' + padLeft(e.isDir ? "<DIR>" : std::to_string(e.size), SizeWidth);
  return line + "  " + dateText(e.time);
}

std::string wideCell(const Entry& e) {
  const std::string name = printable(e.name);
  return e.isDir ? '[' + shorten(name, WideCell - 3) + ']' : shorten(name, WideCell - 1);
}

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

std::string printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) c = '?';
  }
  return out;
}

std::string shorten(std::string_view text, std::size_t width) {
  if (text.size() <= width) return std::string(text);
  if (width == 0) return {};
  return std::string(text.substr(0, width - 1)) + '~';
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
    if (cells > 0) row.resize(cells * WideCell, ' ');
    row += wideCell(e);
    if (++cells == WideColumns) {
      out.lines.push_back(std::move(row));
      row.clear();
      cells = 0;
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
