// The record file's bytes and the record in memory: reading a record from
// a file already open, and making the bytes a save writes.  The format is
// in format.h; the operations that open, lock and write the file are in
// recordfile.h.
#pragma once

#include <cstdint>
#include <string>

#include "console/items.h"
#include "record/filesystem.h"
#include "record/record.h"

namespace qb {

// What a reading took from the file: every byte from the start to the
// end, when it read to the end (a reading stops after the last counted
// name unless it is asked for all of them).
struct ReadBytes {
  std::uint64_t length = 0;  // bytes read
  std::uint64_t hash = 0;    // ContentHash of them, with `wholeFile`
  bool toTheEnd = false;     // the file's physical end was reached
};

// Reads headerLine, recordCount and positions 1 to the count of the list
// (positions above are not touched) from the file, from its first byte.
// With `wholeFile`, the bytes after the last counted name are read too,
// and all of them hashed, so that the result describes all of the file.  Raises a failure at the
// current step for an end before an item, a count line that readCountLine
// refuses, a value too long to hold or spread over more than MaxItemBytes
// of the file, or a read error.  The common quoted line is taken straight
// from the read buffer; every other line goes through the general item
// reader, with the same result.
ReadBytes readRecordFrom(OpenFile& file, Record& record, bool wholeFile = false);

// Reads the count line: blanks, the decimal digits of a count from 0 to
// MaxRecords, blanks, then CR LF or the end of the source; nothing else
// ("1,000", "20 files", "+5", "1E3" and "&H10" are all refused).  Raises
// "Input past end of file" when the source ends before a digit, and
// "Illegal function call" for any other line, at the current step.
int readCountLine(ItemSource& source);

// The whole content of a record file, and where its names begin.
struct EncodedRecord {
  std::string bytes;
  std::size_t namesStart = 0;
};

// headerLine, the count and positions 1 to the count, in the format.
EncodedRecord encodeRecord(const Record& record);

}  // namespace qb
