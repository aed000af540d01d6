// A whole run of the program in process: scripted keys, the screen model, a
// record file in memory and a command interpreter that only takes notes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "entry/driver.h"
#include "fakes/memory_fs.h"
#include "record/format.h"
#include "support/test_console.h"

namespace qb::test {

class FakeCommandRunner : public CommandRunner {
 public:
  void run(Console& console, const Text& commandText) override;
  std::vector<Text> commands;
  // Lines the "interpreter" prints, as a real one would below the reply.
  std::vector<std::string> output;
  // A failure to start the interpreter (0: starts fine).
  int startFailure = 0;
};

struct RunHarness {
  TestConsole tc;
  MemoryFileSystem fs;
  FakeCommandRunner commands;

  ScriptedKeys& keys() { return tc.keys; }
  Screen& screen() { return tc.console.screen(); }
  // The record file's bytes.
  std::string& file() { return fs.files[RecordFileName]; }
  void run() { qb::runProgram({tc.console, fs, commands}); }
};

// A record file of a header and the names, as the program writes it.
std::string recordFile(const std::vector<std::string>& names,
                       const std::string& header = "Downloads");
// Names "F0001.ZIP", "F0002.ZIP", ... (sorted).
std::vector<std::string> numberedNames(int count, int first = 1);

}  // namespace qb::test
