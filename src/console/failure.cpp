/*
 * Maps failure codes to message texts and keeps one program-wide step number, 0 until first set.
 * raiseFailure() copies that number at the moment of the throw, so enterStep() has to run before
 * the work it stands for.
 */
#include "console/failure.h"

namespace qb {

namespace {
int theStep = 0;
}  // namespace

std::string_view failureMessage(FailureCode code) {
  switch (code) {
    case FailureCode::IllegalFunctionCall: return "Illegal function call";
    case FailureCode::Overflow: return "Overflow";
    case FailureCode::OutOfMemory: return "Out of memory";
    case FailureCode::TypeMismatch: return "Type mismatch";
    case FailureCode::OutOfStringSpace: return "Out of string space";
    case FailureCode::DeviceFault: return "Device fault";
    case FailureCode::FileNotFound: return "File not found";
    case FailureCode::DeviceIOError: return "Device I/O error";
    case FailureCode::DiskFull: return "Disk full";
    case FailureCode::InputPastEndOfFile: return "Input past end of file";
    case FailureCode::TooManyFiles: return "Too many files";
    case FailureCode::PermissionDenied: return "Permission denied";
    case FailureCode::DiskNotReady: return "Disk not ready";
    case FailureCode::DiskMediaError: return "Disk-media error";
    case FailureCode::PathFileAccessError: return "Path/File access error";
  }
  // Reached only by a value outside the enumeration, such as a cast integer. With no default label
  // in the switch, compilers can warn when a new code lacks its text.
  return "Illegal function call";
}

void enterStep(int step) { theStep = step; }
int currentStep() { return theStep; }

void raiseFailure(FailureCode code) { throw Failure{code, theStep}; }

}  // namespace qb
