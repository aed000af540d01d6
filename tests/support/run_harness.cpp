/*
 * Plays the command interpreter for in-process runs, noting commands and printing prepared lines
 * between the console's hand-over and its resumption, and makes record file contents.
 */
#include "support/run_harness.h"

#include "console/failure.h"

namespace qb::test {

void FakeCommandRunner::run(Console& console, const Text& commandText) {
  commands.push_back(commandText);
  console.handOverToCommand();
  for (const std::string& line : output) {
    console.writeRaw(line);
    console.newLine();
  }
  console.resumeAfterCommand();
  // Raised after the console has resumed, so the failure meets it in its normal state.
  if (startFailure != 0) {
    raiseFailure(startFailure == 7 ? FailureCode::OutOfMemory : FailureCode::IllegalFunctionCall);
  }
}

std::string recordFile(const std::vector<std::string>& names, const std::string& header) {
  // One name A under header H gives "H", 1 and "A", each ended by CR LF.
  std::string out = "\"" + header + "\"\r\n" + std::to_string(names.size()) + "\r\n";
  for (const std::string& name : names) out += "\"" + name + "\"\r\n";
  return out;
}

std::vector<std::string> numberedNames(int count, int first) {
  std::vector<std::string> names;
  for (int i = first; i < first + count; ++i) {
    std::string digits = std::to_string(i);
    // Pads to four digits: 7 gives F0007.ZIP, 12345 stays whole.
    names.push_back("F" + std::string(digits.size() < 4 ? 4 - digits.size() : 0, '0') + digits +
                    ".ZIP");
  }
  return names;
}

}  // namespace qb::test
