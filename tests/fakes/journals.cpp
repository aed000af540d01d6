#include "fakes/journals.h"

#include <algorithm>

#include "record/contenthash.h"
#include "record/journalformat.h"

namespace qb::test {

std::string journalFor(const FileInfo& record, const std::string& oldBytes,
                       const std::string& newBytes, int format) {
  JournalHeader h;
  std::string body;
  if (format == 1) {
    h.format = 1;
    h.device = record.device;
    h.inode = record.inode;
    h.oldLength = oldBytes.size();
    h.oldHash = ContentHash::of(oldBytes);
    h.newLength = newBytes.size();
    h.newHash = ContentHash::of(newBytes);
    body = journalHeaderLine(h) + oldBytes + newBytes;
  } else {
    const std::size_t kept = std::min(oldBytes.size(), newBytes.size());
    h = journalHeaderFor(record, oldBytes.size(), ContentHash::of(oldBytes.substr(kept)),
                         newBytes.size(), ContentHash::of(newBytes));
    body = journalHeaderLine(h) + oldBytes.substr(0, kept) + newBytes;
  }
  return body + journalTrailer(ContentHash::of(body));
}

}  // namespace qb::test
