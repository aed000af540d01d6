#include "console/posix/charset.h"

#include <langinfo.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <cwctype>

#include "console/posix/cp437.h"

namespace qb {

namespace {

constexpr char32_t NoBreakSpace = 0xA0;

}  // namespace

bool localeIsUtf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

std::optional<SingleByteCharset> SingleByteCharset::ofLocale() {
  if (localeIsUtf8()) return std::nullopt;
  if (MB_CUR_MAX != 1) return std::nullopt;
  SingleByteCharset set;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const char32_t cp = cp437CodePoint(byte);
    char shown = '?';
    if (cp < 0x80) {
      shown = static_cast<char>(cp);
    } else {
      const int local = wctob(static_cast<wint_t>(cp));
      if (local != EOF && local >= 0x80 && std::iswprint(static_cast<wint_t>(cp)) != 0) {
        shown = static_cast<char>(local);
      } else if (cp == NoBreakSpace) {
        shown = ' ';
      }
    }
    set.shown_[byte] = shown;
    set.typed_[byte] = -1;
    if (b >= 0x80) {
      const wint_t wc = btowc(b);
      if (wc != WEOF && std::iswprint(wc) != 0) {
        const auto cp437 = cp437FromCodePoint(static_cast<char32_t>(wc));
        if (cp437 && *cp437 >= 32) set.typed_[byte] = *cp437;
      }
    }
    if (cp >= 0x80) set.byCodePoint_.emplace_back(cp, shown);
  }
  std::sort(set.byCodePoint_.begin(), set.byCodePoint_.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return set;
}

std::optional<unsigned char> SingleByteCharset::typed(unsigned char byte) const {
  if (typed_[byte] < 0) return std::nullopt;
  return static_cast<unsigned char>(typed_[byte]);
}

std::string SingleByteCharset::encode(std::string_view utf8) const {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // For C3 A9 the length is 2, the lead leaves 3, and 3 * 64 + 0x29 gives 0xE9. A stray
    // continuation byte gets length 1 and ends as '?'.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t cp = lead & (0x7F >> length);
    std::size_t k = 1;
    for (; k < length && i + k < utf8.size(); ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      // The offending byte is not consumed, so C3 41 becomes "?A".
      if ((next & 0xC0) != 0x80) break;
      cp = (cp << 6) | (next & 0x3F);
    }
    i += k;
    const auto found = std::lower_bound(
        byCodePoint_.begin(), byCodePoint_.end(), cp,
        [](const std::pair<char32_t, char>& e, char32_t c) { return e.first < c; });
    out += k == length && length > 1 && found != byCodePoint_.end() && found->first == cp
               ? found->second
               : '?';
  }
  return out;
}

}  // namespace qb
