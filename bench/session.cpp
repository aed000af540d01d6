/*
 * Runs the whole program without a terminal, disk or real time: typed keys come from a queue, the
 * record lives in a memory file system, and the caller's display receives the output. Replies are
 * first turned into keys, then handed with the record text to the run, which returns the record
 * file as the program left it.
 */
#include "session.h"

#include <cstdio>
#include <deque>

#include "console/clock.h"
#include "console/console.h"
#include "console/failure.h"
#include "entry/driver.h"
#include "fakes/memory_fs.h"
#include "record/format.h"

namespace qb::bench {

namespace {

class TypedKeys : public KeySource {
 public:
  explicit TypedKeys(const std::vector<Key>& keys) : keys_(keys.begin(), keys.end()) {}
  Key readKey() override {
    // Too few keys end in this failure instead of a wait, so a script must cover every prompt.
    if (keys_.empty()) raiseFailure(FailureCode::InputPastEndOfFile);
    const Key k = keys_.front();
    keys_.pop_front();
    return k;
  }
  void discardTypeAhead() override {}
  bool isTerminal() const override { return true; }
  void waitForAnyKey() override {}

 private:
  std::deque<Key> keys_;
};

class FixedClock : public Clock {
 public:
  // A constant time keeps whatever depends on the clock equal from run to run.
  LocalTime now() override { return {2026, 12, 22, 15, 4, 5, 0}; }
};

class NoCommands : public CommandRunner {
 public:
  void run(Console&, const Text&) override {}
};

}  // namespace

std::string worstCaseRecord() {
  // The count must match the loop below: 2 to 3000 gives 2999 names, N00002.ZIP to N03000.ZIP.
  std::string file = "\"Downloads\"\r\n2999\r\n";
  char name[16];
  for (int i = 2; i <= 3000; ++i) {
    std::snprintf(name, sizeof name, "N%05d.ZIP", i);
    file += std::string("\"") + name + "\"\r\n";
  }
  return file;
}

std::vector<std::string> worstCaseReplies() {
  std::vector<std::string> replies = {"a", "", "y", "y", "y", ""};
  replies.insert(replies.end(), 38, "");
  return replies;
}

std::vector<Key> typedReplies(const std::vector<std::string>& replies) {
  std::vector<Key> keys;
  for (const std::string& r : replies) {
    for (char c : r) keys.push_back(Key::typed(static_cast<unsigned char>(c)));
    // Each reply ends in Enter, so an empty one is that key alone: {"a", ""} gives a, 13, 13.
    keys.push_back(Key::typed(13));
  }
  return keys;
}

std::string runSession(Display& display, const std::string& record, const std::vector<Key>& keys) {
  test::MemoryFileSystem fs;
  fs.files[RecordFileName] = record;
  TypedKeys typed(keys);
  FixedClock clock;
  NoCommands commands;
  Console console(display, typed, clock);
  runProgram({console, fs, commands});
  return fs.files[RecordFileName];
}

}  // namespace qb::bench
