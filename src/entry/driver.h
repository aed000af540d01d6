// The driver: one run of the program from its title to its closing screen.
//
// It loads the record under the load guard (starting over with a fresh
// record each time the guard trips), greets, runs the entry loop, and hands
// over to the review, sorting and saving, and the listing.  Any failure after
// the load ends the program through the failure report, and the break key
// at a prompt through the break ending; either way nothing is saved.
#pragma once

#include "console/console.h"
#include "entry/shortcuts.h"
#include "record/filesystem.h"
#include "record/record.h"

namespace qb {

struct Services {
  Console& console;
  FileSystem& fs;
  CommandRunner& commands;
};

// Runs the program to its end (closing screen, failure report or break
// ending) and leaves the display finished.  The exit status is always 0.
void runProgram(const Services& services);

// The lines of the closing notice (16 lines of text in six groups, with
// empty lines between the groups).
const std::vector<std::string_view>& closingNotice();

// The review of this run's names and its ways out.
enum class ReviewOutcome { MoreEntries, Quit, Done };
ReviewOutcome review(const Services& services, Record& record);

// Names that cannot be stored: a double quote ends a value in the record
// file, and 0x1A ends the file itself.
bool hasForbiddenByte(std::string_view name);

}  // namespace qb
