// A 64-bit hash of a file's bytes (FNV-1a), fed piece by piece.  It tells
// whether a file still holds what was read from it and whether a journal
// arrived whole; it is no defence against someone who crafts a collision
// on purpose, who could as well write the file directly.
#pragma once

#include <cstdint>
#include <string_view>

namespace qb {

class ContentHash {
 public:
  void add(std::string_view bytes) {
    for (char c : bytes) {
      value_ ^= static_cast<unsigned char>(c);
      value_ *= 0x100000001b3ULL;
    }
  }
  std::uint64_t value() const { return value_; }

  static std::uint64_t of(std::string_view bytes) {
    ContentHash h;
    h.add(bytes);
    return h.value();
  }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

}  // namespace qb
