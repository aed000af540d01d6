// Fuzzes the fast sort and duplicate removal against the literal exchange
// sort: the same order, the same number of passes (dots) and the same
// duplicate notices in the same order; and the result is in strictly
// ascending byte order.
//
// Input: a list of names, each a length byte and that many character bytes.
// Most character bytes pick from a small alphabet (so that duplicates and
// prefixes are common, bytes above 127 included); bytes with bits 3 to 5
// all set stand for themselves.  At most 300 names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "entry/sorting.h"
#include "fakes/literal_sort.h"

namespace {

constexpr std::size_t MaxNames = 300;

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

// Byte order on unsigned values, a proper prefix first: the order the
// names must end in, written out here rather than taken from the program.
bool byteLess(const qb::Text& a, const qb::Text& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::vector<qb::Text> namesFrom(const std::uint8_t* data, std::size_t size) {
  static constexpr char Alphabet[8] = {'A', 'B', 'a', '0', ' ', '\x80', '\xe9', '\xff'};
  std::vector<qb::Text> names;
  std::size_t i = 0;
  while (i < size && names.size() < MaxNames) {
    const unsigned b = data[i++];
    // Mostly 0 to 3 characters, sometimes up to 18.
    std::size_t length = b & 3u;
    if ((b & 0x0Cu) == 0x0Cu) length += b >> 4;
    qb::Text name;
    for (; length > 0 && i < size; --length) {
      const unsigned c = data[i++];
      name.push_back((c & 0x38u) == 0x38u ? static_cast<char>(c) : Alphabet[c & 7u]);
    }
    names.push_back(name);
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<qb::Text> names = namesFrom(data, size);
  const qb::test::LiteralResult literal = qb::test::literalSortAndDeduplicate(names);

  const int passes = qb::sortNames(names);
  require(passes == literal.passes, "the pass count differs from the exchange sort");
  std::vector<qb::Text> notices;
  names.resize(qb::removeDuplicates(std::span<qb::Text>(names), notices));
  require(names == literal.names, "the sorted names differ from the exchange sort");
  require(notices == literal.notices, "the duplicate notices differ from the exchange sort");
  for (std::size_t i = 1; i < names.size(); ++i) {
    require(byteLess(names[i - 1], names[i]), "the names are not in strictly ascending byte order");
  }
  return 0;
}
