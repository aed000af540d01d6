// The two ways the program ends early: the failure report and the break.
//
// Both write below whatever the screen shows, wait for one key when the
// user sits at a terminal (both keys and screen), and leave the program's
// end to the caller, which exits with status 0.  Nothing is saved.
#pragma once

#include "console/console.h"
#include "console/failure.h"

namespace qb {

// "Disk full in line 390 of module QBOX11   at address 1000:1860": the
// failure's message, its step, and an address made from the step number.
Text reportLine(const Failure& failure);

// An empty line, the report line, and the key wait.
void reportFailure(Console& console, const Failure& failure);

// "*Break*" right behind the reply typed so far, and the key wait.
void endAfterBreak(Console& console);

}  // namespace qb
