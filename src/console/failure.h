// Failures: a code and the number of the step in which it arose.
//
// A failure is thrown as a `Failure` value and is never caught by the step
// that raised it: only the load guard (while the record is loaded at start)
// and the failure report at the top of the program catch it.  The break key
// at a prompt is thrown as a `BreakRequest`, which only the top catches.
#pragma once

#include <string_view>

namespace qb {

enum class FailureCode : int {
  IllegalFunctionCall = 5,
  Overflow = 6,
  OutOfMemory = 7,
  TypeMismatch = 13,
  OutOfStringSpace = 14,
  DeviceFault = 25,
  FileNotFound = 53,
  DeviceIOError = 57,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  TooManyFiles = 67,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  PathFileAccessError = 75,
};

// The message the report shows for a code, such as "Disk full".
std::string_view failureMessage(FailureCode code);

struct Failure {
  FailureCode code;
  int step;
};

// Thrown by the line input when the break key (Ctrl+C) is typed at a prompt.
struct BreakRequest {};

// The step the program is in (a number from steps.h).  The driver and each
// screen enter their steps as they go; nothing ever sets the step back, so
// after a failure has unwound the stack the top level still reads the step
// in which it arose (an allocation failure carries no step of its own).
void enterStep(int step);
int currentStep();

// Throws Failure{code, currentStep()}: the only way a failure is raised.
[[noreturn]] void raiseFailure(FailureCode code);

}  // namespace qb
