/*
 * Both endings finish in keyWait(), which does nothing unless the console is interactive, so
 * redirected runs never stop for a key.
 */
#include "console/report.h"

#include <cstdio>
#include <string>

namespace qb {

namespace {

constexpr std::string_view ModuleName = "QBOX11  ";  // padded to eight characters

void keyWait(Console& console) {
  if (!console.interactive()) return;
  console.newLine();
  console.writeRaw("Hit any key to return to system");
  console.waitForAnyKey();
  console.newLine();
}

}  // namespace

Text reportLine(const Failure& failure) {
  char address[16];
  // Step 390 gives 390 * 16 = 6240, shown as 1860; the mask keeps four hex digits, so step 4096
  // wraps to 0000.
  const unsigned offset = (static_cast<unsigned>(failure.step) * 16U) & 0xFFFFU;
  std::snprintf(address, sizeof address, "%04X:%04X", 0x1000U, offset);
  Text line(failureMessage(failure.code));
  line += " in line ";
  line += std::to_string(failure.step);
  line += " of module ";
  line += ModuleName;
  line += " at address ";
  line += address;
  return line;
}

void reportFailure(Console& console, const Failure& failure) {
  console.newLine();
  console.writeRaw(reportLine(failure));
  console.newLine();
  keyWait(console);
}

void endAfterBreak(Console& console) {
  // Comes before the key wait, so that keys typed earlier do not end it at once.
  console.discardTypeAhead();
  console.writeRaw("*Break*");
  keyWait(console);
}

}  // namespace qb
