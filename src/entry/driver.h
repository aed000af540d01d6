// The driver: one run of the program from its title to its closing screen.
//
// The road of a run, as runProgram() follows it: the title; the record
// loaded under the load guard (starting over with a fresh record each time
// the guard trips); the welcome; the entry loop (with the directory
// shortcuts) up to an empty reply or a limit notice; the review, which may
// send the user back to the entry loop; on a confirmation sorting,
// duplicate removal and the save question (and a line when the save found
// the file changed since the load); the listing question; the closing
// screen.  Any failure after the load ends the program through the
// failure report, and the break key at a prompt through the break ending;
// either way nothing is saved.
#pragma once

#include "console/console.h"
#include "entry/shortcuts.h"
#include "record/filesystem.h"
#include "record/record.h"

namespace qb {

// The outside world a run works with.
struct Services {
  Console& console;
  FileSystem& fs;
  CommandRunner& commands;
};

// Runs the program to its end (closing screen, failure report or break
// ending) and leaves the console finished.  The exit status is always 0.
void runProgram(const Services& services);

// The lines of the closing notice (16 lines of text in six groups, with
// empty lines between the groups).
const std::vector<std::string_view>& closingNotice();

}  // namespace qb
