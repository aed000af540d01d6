#include "record/journalformat.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "record/contenthash.h"

namespace qb {

namespace {

constexpr std::string_view Magic = "QUILLBOX SAVE JOURNAL ";
// Larger lengths are not ones any save wrote (and would overflow the sums).
constexpr std::uint64_t MaxContent = std::uint64_t{1} << 48;

std::size_t pieceOf(std::uint64_t from, std::uint64_t to) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(FilePiece, to - from));
}

}  // namespace

std::uint64_t JournalHeader::keptOld() const {
  return format == 1 ? oldLength : std::min(oldLength, newLength);
}

std::uint64_t JournalHeader::total() const { return trailerStart() + JournalTrailerLength; }

JournalHeader journalHeaderFor(const FileInfo& record, std::uint64_t oldLength,
                               std::uint64_t tailHash, std::uint64_t newLength,
                               std::uint64_t newHash) {
  JournalHeader h;
  h.format = 2;
  h.device = record.device;
  h.inode = record.inode;
  h.oldLength = oldLength;
  h.tailHash = tailHash;
  h.newLength = newLength;
  h.newHash = newHash;
  h.length = journalHeaderLine(h).size();
  return h;
}

std::string journalHeaderLine(const JournalHeader& h) {
  char line[JournalHeaderMax];
  if (h.format == 1) {
    std::snprintf(line, sizeof line,
                  "QUILLBOX SAVE JOURNAL 1 device=%" PRIu64 " inode=%" PRIu64 " old=%" PRIu64
                  ":%016" PRIx64 " new=%" PRIu64 ":%016" PRIx64 "\n",
                  h.device, h.inode, h.oldLength, h.oldHash, h.newLength, h.newHash);
  } else {
    std::snprintf(line, sizeof line,
                  "QUILLBOX SAVE JOURNAL 2 device=%" PRIu64 " inode=%" PRIu64 " old=%" PRIu64
                  " tail=%016" PRIx64 " new=%" PRIu64 ":%016" PRIx64 "\n",
                  h.device, h.inode, h.oldLength, h.tailHash, h.newLength, h.newHash);
  }
  return line;
}

std::string journalTrailer(std::uint64_t checksum) {
  char line[32];
  std::snprintf(line, sizeof line, "end=%016" PRIx64 "\n", checksum);
  return line;
}

HeaderRead parseJournalHeader(std::string_view start, JournalHeader& header) {
  start = start.substr(0, JournalHeaderMax);
  const auto end = start.find('\n');
  if (end == std::string_view::npos) {
    // Cut short while its first line was written, or not a journal at all.
    const std::size_t n = std::min(start.size(), Magic.size());
    const bool begins = start.substr(0, n) == Magic.substr(0, n);
    return begins && start.size() < JournalHeaderMax ? HeaderRead::Partial : HeaderRead::Foreign;
  }
  const std::string line(start.substr(0, end + 1));
  unsigned long long v[6] = {};
  JournalHeader h;
  if (std::sscanf(line.c_str(),
                  "QUILLBOX SAVE JOURNAL 2 device=%llu inode=%llu old=%llu tail=%llx new=%llu:%llx",
                  &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
    h.format = 2;
    h.oldLength = v[2];
    h.tailHash = v[3];
  } else if (std::sscanf(
                 line.c_str(),
                 "QUILLBOX SAVE JOURNAL 1 device=%llu inode=%llu old=%llu:%llx new=%llu:%llx",
                 &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
    h.format = 1;
    h.oldLength = v[2];
    h.oldHash = v[3];
  } else {
    return HeaderRead::Foreign;
  }
  h.device = v[0];
  h.inode = v[1];
  h.newLength = v[4];
  h.newHash = v[5];
  h.length = line.size();
  // Only the exact line this program writes counts.
  if (h.oldLength >= MaxContent || h.newLength >= MaxContent || journalHeaderLine(h) != line) {
    return HeaderRead::Foreign;
  }
  header = h;
  return HeaderRead::Valid;
}

namespace {

// What the journal holds once its header was read.
JournalState checkBody(OpenFile& journal, const JournalHeader& h, std::uint64_t size) {
  if (size > h.total()) return JournalState::Foreign;  // not one of ours
  if (size < h.total()) return JournalState::Partial;
  ContentHash all;
  ContentHash oldHash;
  ContentHash newHash;
  const std::uint64_t body = h.trailerStart();
  std::uint64_t read = 0;
  const IoStatus status = readPieces(
      journal, 0, body,
      [&](std::uint64_t offset, std::string_view piece) {
        all.add(piece);
        // The piece's share of the old content and of the new one.
        const std::uint64_t end = offset + piece.size();
        auto part = [&](std::uint64_t from, std::uint64_t to) {
          from = std::max(from, offset);
          to = std::min(to, end);
          return from < to ? piece.substr(static_cast<std::size_t>(from - offset),
                                          static_cast<std::size_t>(to - from))
                           : std::string_view();
        };
        oldHash.add(part(h.length, h.newStart()));
        newHash.add(part(h.newStart(), body));
      },
      read);
  if (!status.ok() || read != body) return JournalState::Unreadable;
  std::string trailer;
  if (!readFully(journal, body, trailer, JournalTrailerLength).ok()) {
    return JournalState::Unreadable;
  }
  const bool whole = trailer == journalTrailer(all.value()) && newHash.value() == h.newHash &&
                     (h.format != 1 || oldHash.value() == h.oldHash);
  return whole ? JournalState::Whole : JournalState::Partial;
}

}  // namespace

JournalState checkJournal(OpenFile& journal, std::uint64_t size, JournalHeader& header) {
  std::string start;
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size, JournalHeaderMax));
  if (!readFully(journal, 0, start, n).ok()) return JournalState::Unreadable;
  switch (parseJournalHeader(start, header)) {
    case HeaderRead::Partial: return JournalState::Partial;
    case HeaderRead::Foreign: return JournalState::Foreign;
    case HeaderRead::Valid: break;
  }
  return checkBody(journal, header, size);
}

RecordHolds compareWithJournal(OpenFile& record, std::uint64_t recordSize, OpenFile& journal,
                               const JournalHeader& h) {
  const std::uint64_t oldLength = h.oldLength;
  const std::uint64_t newLength = h.newLength;
  const std::uint64_t kept = h.keptOld();
  if (recordSize > std::max(oldLength, newLength)) return RecordHolds::Other;
  bool allNew = recordSize == newLength;
  std::string rec;
  std::string oldPart;
  std::string newPart;
  // Up to the new length: each byte new, old or a reserved zero.
  const std::uint64_t front = std::min(recordSize, newLength);
  for (std::uint64_t offset = 0; offset < front; offset += FilePiece) {
    const std::size_t n = pieceOf(offset, front);
    if (!readFully(record, offset, rec, n).ok() || rec.size() != n ||
        !readFully(journal, h.newStart() + offset, newPart, n).ok() || newPart.size() != n) {
      return RecordHolds::Unreadable;
    }
    oldPart.clear();
    if (offset < kept) {
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, kept - offset));
      if (!readFully(journal, h.length + offset, oldPart, k).ok() || oldPart.size() != k) {
        return RecordHolds::Unreadable;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      const bool isNew = rec[i] == newPart[i];
      const bool isOld = i < oldPart.size() && rec[i] == oldPart[i];
      const bool isZero = offset + i >= oldLength && rec[i] == '\0';
      if (!isNew) allNew = false;
      if (!isNew && !isOld && !isZero) return RecordHolds::Other;
    }
  }
  // Past the new length the record is not cut yet: the old bytes, those
  // the journal holds compared, the rest by the hash of the tail.
  if (recordSize > newLength) {
    if (recordSize != oldLength) return RecordHolds::Other;
    const std::uint64_t heldUpTo = std::min(recordSize, kept);
    for (std::uint64_t offset = newLength; offset < heldUpTo; offset += FilePiece) {
      const std::size_t n = pieceOf(offset, heldUpTo);
      if (!readFully(record, offset, rec, n).ok() || rec.size() != n ||
          !readFully(journal, h.length + offset, oldPart, n).ok() || oldPart.size() != n) {
        return RecordHolds::Unreadable;
      }
      if (rec != oldPart) return RecordHolds::Other;
    }
    const std::uint64_t tailFrom = std::max(newLength, kept);
    if (tailFrom < recordSize) {
      ContentHash tail;
      std::uint64_t read = 0;
      const IoStatus status = readPieces(
          record, tailFrom, recordSize,
          [&](std::uint64_t, std::string_view piece) { tail.add(piece); }, read);
      if (!status.ok() || read != recordSize) return RecordHolds::Unreadable;
      if (tail.value() != h.tailHash) return RecordHolds::Other;
    }
  }
  return allNew ? RecordHolds::New : RecordHolds::OldOrMix;
}

}  // namespace qb
