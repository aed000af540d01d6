// Journals as saves write them, for tests and fuzz targets that plant one.
#pragma once

#include <string>

#include "record/filesystem.h"

namespace qb::test {

// The bytes of a whole journal of the given format (2, or 1 as earlier
// versions wrote it) for the record described by `record`, taking it from
// `oldBytes` to `newBytes`.
std::string journalFor(const FileInfo& record, const std::string& oldBytes,
                       const std::string& newBytes, int format = 2);

}  // namespace qb::test
