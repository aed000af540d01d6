#include "console/lineeditor.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/failure.h"
#include "support/test_console.h"

namespace qb::test {
namespace {

// Keys that arrive in batches, as reads from a terminal deliver them: the
// keys of a batch wait once its first has been read.
class BatchedKeys : public KeySource {
 public:
  explicit BatchedKeys(std::vector<std::string> batches) {
    for (const std::string& b : batches) {
      std::deque<Key> keys;
      for (char c : b) keys.push_back(Key::typed(static_cast<unsigned char>(c)));
      batches_.push_back(std::move(keys));
    }
  }
  Key readKey() override {
    if (current_.empty()) {
      if (batches_.empty()) raiseFailure(FailureCode::InputPastEndOfFile);
      current_ = std::move(batches_.front());
      batches_.pop_front();
      ++reads;
    }
    const Key k = current_.front();
    current_.pop_front();
    return k;
  }
  bool keyWaiting() override { return !current_.empty(); }
  void discardTypeAhead() override {}
  bool isTerminal() const override { return true; }
  void waitForAnyKey() override {}
  int reads = 0;

 private:
  std::deque<std::deque<Key>> batches_;
  std::deque<Key> current_;
};

struct BatchCase {
  const char* name;
  std::vector<std::string> batches;
  int presents;  // updates of the display
  int beeps;
  std::string reply;
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class LineEditorBatches : public ::testing::TestWithParam<BatchCase> {};

// One update before each wait for a key, not one per key.
TEST_P(LineEditorBatches, OneUpdatePerBatchOfKeys) {
  const BatchCase& c = GetParam();
  MemoryDisplay display;
  BatchedKeys keys(c.batches);
  Screen screen;
  screen.setCursor(3, 1);
  LineEditor editor(screen, display, keys);
  EXPECT_EQ(editor.run(), c.reply);
  EXPECT_EQ(display.presents, c.presents);
  EXPECT_EQ(display.beeps, c.beeps);
  EXPECT_EQ(keys.reads, static_cast<int>(c.batches.size()));
}

const std::string Paste(300, 'p');

INSTANTIATE_TEST_SUITE_P(Keys, LineEditorBatches,
                         ::testing::Values(
                             // Before the first key, then after the paste; Enter came alone.
                             // (a reply holds 255 characters: the rest of the paste beeps)
                             BatchCase{"pasteThenEnter", {Paste, "\r"}, 2, 1, Paste.substr(0, 255)},
                             // Each key read alone: an update before each.
                             BatchCase{"keyByKey", {"a", "b", "c", "\r"}, 4, 0, "abc"},
                             // Typed ahead with Enter: the reply ends without another update.
                             BatchCase{"wholeLineAtOnce", {"abc\r"}, 1, 0, "abc"},
                             // Refused keys read one by one beep one by one; the
                             // beep of a refused key sounds before the update.
                             BatchCase{"refusedKeyByKey", {"a", "\x07", "\x07", "\r"}, 4, 2, "a"},
                             BatchCase{"refusedInTheLastBatch", {"a\x07\r"}, 1, 1, "a"},
                             // Edits inside a batch are applied in order before the update.
                             BatchCase{"editsInABatch", {"abcd\x08\x08x", "\r"}, 2, 0, "abx"}),
                         [](const auto& p) { return std::string(p.param.name); });

// After a batch the screen shows all of it: the paste wrapped over rows 3
// to 6, the cursor behind it.
TEST(LineEditorBatch, ScreenShowsTheWholeBatch) {
  TestConsole tc;
  BatchedKeys keys({std::string(250, 'q'), "\r"});
  Screen& screen = tc.console.screen();
  screen.setCursor(3, 1);
  struct Snapshot : MemoryDisplay {
    void present(const Screen& s) override {
      MemoryDisplay::present(s);
      picture = screenPicture(s);
    }
    std::string picture;
  } display;
  LineEditor editor(screen, display, keys);
  editor.run();
  EXPECT_EQ(display.presents, 2);
  const std::string row(80, 'q');
  EXPECT_EQ(display.picture,
            picture("\n\n\n" + row + "\n" + row + "\n" + row + "\n" + std::string(10, 'q')));
}

}  // namespace
}  // namespace qb::test
