// The save journal's bytes, apart from what is done with them (the save
// writes a journal, recordsave.h; a reader settles one it finds,
// leftovers.h).
//
// A journal is plain text and binary in one:
//
//   QUILLBOX SAVE JOURNAL 2 device=D inode=I old=N tail=T new=M:H<LF>
//   <the record's old bytes, up to the new content's length><the new bytes>
//   end=C<LF>
//
// with the device and inode of the record it is for, the old content's
// length N, the hash T of the old bytes it does not hold (those from M
// on), the new content's length M and hash H, and C the hash of every
// byte before "end=".  All numbers are decimal, hashes 16 lower-case
// hexadecimal digits (ContentHash).  So a journal holds at most twice the
// new content, and still tells exactly whether the record holds the old
// content, the new one or a mix of the two.
//
// Format 1, written by earlier versions, holds the whole old content and
// its hash instead of the tail's:
//
//   QUILLBOX SAVE JOURNAL 1 device=D inode=I old=N:H new=M:H<LF>
//   <all the old bytes><the new bytes>
//   end=C<LF>
//
// Only the exact header lines that these formats give are journals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "record/filesystem.h"

namespace qb {

struct JournalHeader {
  int format = 2;
  std::uint64_t device = 0;  // of the record
  std::uint64_t inode = 0;
  std::uint64_t oldLength = 0;
  std::uint64_t oldHash = 0;   // format 1: of all the old bytes
  std::uint64_t tailHash = 0;  // format 2: of the old bytes from keptOld() on
  std::uint64_t newLength = 0;
  std::uint64_t newHash = 0;
  std::size_t length = 0;  // of the header line, its LF included

  // How many of the old bytes the journal holds.
  std::uint64_t keptOld() const;
  // Where the new bytes begin, and where the trailer does.
  std::uint64_t newStart() const { return length + keptOld(); }
  std::uint64_t trailerStart() const { return newStart() + newLength; }
  // The whole journal's length.
  std::uint64_t total() const;
};

// The length of the trailer line "end=" + 16 hex digits + LF.
inline constexpr std::size_t JournalTrailerLength = 4 + 16 + 1;
// A header line is never longer than this.
inline constexpr std::size_t JournalHeaderMax = 256;

// The header of a format 2 journal for the record and contents; its line
// (`length` set to the line's).
JournalHeader journalHeaderFor(const FileInfo& record, std::uint64_t oldLength,
                               std::uint64_t tailHash, std::uint64_t newLength,
                               std::uint64_t newHash);
// The header line of either format.
std::string journalHeaderLine(const JournalHeader& header);
// The trailer, with the hash of everything before it.
std::string journalTrailer(std::uint64_t checksum);

enum class HeaderRead {
  Valid,    // `header` is set
  Partial,  // the beginning of a header line that was cut short
  Foreign,  // not a journal of either format
};
// Reads the header from the journal's first bytes (up to JournalHeaderMax
// of them, or all there are).
HeaderRead parseJournalHeader(std::string_view start, JournalHeader& header);

enum class JournalState {
  Whole,       // all it announces, its checksum and hashes matching
  Partial,     // cut short before it was whole: nothing of it was ever used
  Foreign,     // longer than it announces, or not a journal at all
  Unreadable,  // a read failed: nothing can be told
};
// What the journal, `size` bytes long, holds; `header` is set to its
// header wherever that reads (a whole journal's always).
JournalState checkJournal(OpenFile& journal, std::uint64_t size, JournalHeader& header);

enum class RecordHolds {
  New,         // exactly the new content
  OldOrMix,    // the old content, or a mix of old, new and zero bytes
  Other,       // anything else: the journal is stale
  Unreadable,  // a read failed
};
// What the record, `recordSize` bytes long, holds compared with a whole
// journal's contents.  A mix is what a save cut short while it wrote in
// place leaves, or one whose writes the disk only partly kept: each byte
// the old content's or the new content's at its place, or a zero that the
// reservation of room added past the old end; past the new length only
// the old bytes, all of them up to the old length.  A record shorter than
// both contents counts as a mix cut short: completing it loses nothing
// that was ever saved.
RecordHolds compareWithJournal(OpenFile& record, std::uint64_t recordSize, OpenFile& journal,
                               const JournalHeader& header);

}  // namespace qb
