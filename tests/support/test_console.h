// An in-process console for tests: scripted keys in, the screen model out.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/clock.h"
#include "console/console.h"
#include "console/io.h"

namespace qb::test {

// Keys given in advance.  When they run out, reading raises "Input past end
// of file", as redirected input does.
class ScriptedKeys : public KeySource {
 public:
  // Each byte as typed.
  ScriptedKeys& type(std::string_view bytes);
  // The bytes and Enter.
  ScriptedKeys& line(std::string_view bytes);
  ScriptedKeys& key(Key k);
  ScriptedKeys& enter() { return key(Key::typed(13)); }
  // When the console next waits for a key here, the screen is saved in
  // `pictures` (see screenPicture).
  ScriptedKeys& snap();
  // Runs `action` when the console next waits for a key here.
  ScriptedKeys& then(std::function<void()> action);

  Key readKey() override;
  void discardTypeAhead() override { ++discards; }
  bool isTerminal() const override { return terminal; }
  void waitForAnyKey() override;

  bool terminal = true;
  int discards = 0;
  int keyWaits = 0;
  std::size_t remaining() const { return keys_.size(); }
  std::vector<std::string> pictures;
  const Screen* screen = nullptr;

 private:
  struct Step {
    Key key;
    std::function<void()> action;  // instead of a key, when set
  };
  void runActions();
  std::deque<Step> keys_;
};

// A display that shows nothing and remembers what it was asked to do.
class MemoryDisplay : public Display {
 public:
  void beforeScroll(const Screen&) override { ++scrolls; }
  void beforeClear(const Screen&) override { ++clears; }
  void present(const Screen&) override { ++presents; }
  void beep() override { ++beeps; }
  void handOver(const Screen&) override { ++handOvers; }
  void takeBack(Screen& screen, int& row, int& column) override;
  bool isTerminal() const override { return terminal; }
  void finish(const Screen&) override { ++finishes; }

  bool terminal = true;
  int scrolls = 0, clears = 0, presents = 0, beeps = 0, handOvers = 0, finishes = 0;
  // Where takeBack() says the other program left the cursor (0, 0: unknown).
  int commandRow = 0, commandColumn = 0;
};

class FixedClock : public Clock {
 public:
  LocalTime now() override { return time; }
  LocalTime time{2026, 12, 22, 15, 4, 5, 0};
};

// A console over scripted keys and a memory display.
struct TestConsole {
  TestConsole() { keys.screen = &console.screen(); }
  ScriptedKeys keys;
  MemoryDisplay display;
  FixedClock clock;
  Console console{display, keys, clock};
};

// The 25 rows, trailing blanks removed, joined by newlines.
std::string screenPicture(const Screen& screen);
// A picture written in a test as a raw string: a leading newline is dropped
// and missing rows at the end count as empty.
std::string picture(std::string_view rows);

}  // namespace qb::test

// Compares the whole screen with a picture and prints both on a mismatch.
#define EXPECT_SCREEN(screen, rows)                                       \
  EXPECT_EQ(::qb::test::screenPicture(screen), ::qb::test::picture(rows)) \
      << "--- screen ---\n"                                               \
      << ::qb::test::screenPicture(screen) << "\n--- expected ---\n"      \
      << ::qb::test::picture(rows)
