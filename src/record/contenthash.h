// A 64-bit hash of a file's bytes, fed piece by piece: the value depends
// only on the bytes and their order, never on how they were split among
// the calls to add().  It tells whether a file still holds what was read
// from it and whether a journal arrived whole; it is no defence against
// someone who crafts a collision on purpose, who could as well write the
// file directly.
//
// The bytes are taken eight at a time as little-endian words, each word
// multiplied into the state; the last incomplete word and the byte count
// go in at the end, followed by a final mix so that every input bit
// reaches every bit of the value.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qb {

class ContentHash {
 public:
  void add(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t n = bytes.size();
    length_ += n;
    // Complete a word begun by an earlier call.
    while (held_ != 0 && n > 0) {
      takeByte(*p++);
      --n;
    }
    for (; n >= 8; p += 8, n -= 8) mix(littleEndianWord(p));
    for (; n > 0; --n) takeByte(*p++);
  }

  std::uint64_t value() const {
    std::uint64_t h = state_;
    if (held_ != 0) h = mixed(h, pending_);
    h ^= length_ * 0x9e3779b97f4a7c15ULL;
    // The finaliser of MurmurHash3.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
  }

  static std::uint64_t of(std::string_view bytes) {
    ContentHash h;
    h.add(bytes);
    return h.value();
  }

 private:
  static std::uint64_t littleEndianWord(const unsigned char* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
  }

  static std::uint64_t mixed(std::uint64_t state, std::uint64_t word) {
    state ^= word * 0x87c37b91114253d5ULL;
    state = (state << 31) | (state >> 33);
    return state * 0x4cf5ad432745937fULL + 0x52dce729;
  }
  void mix(std::uint64_t word) { state_ = mixed(state_, word); }

  // One byte into the word being gathered, byte i at bits 8i to 8i + 7.
  void takeByte(unsigned char byte) {
    pending_ |= static_cast<std::uint64_t>(byte) << (8 * held_);
    if (++held_ == 8) {
      mix(pending_);
      pending_ = 0;
      held_ = 0;
    }
  }

  std::uint64_t state_ = 0xcbf29ce484222325ULL;
  std::uint64_t pending_ = 0;  // the bytes of an incomplete word
  unsigned held_ = 0;          // how many: 0 to 7
  std::uint64_t length_ = 0;
};

}  // namespace qb
