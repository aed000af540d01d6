// The line editor in a real terminal behaves as it does in process: the
// same keys, typed through tmux, leave the same reply and cursor on screen.
#include <gtest/gtest.h>

#include <thread>

#include "console/failure.h"
#include "console/lineeditor.h"
#include "support/process.h"
#include "support/requirements.h"
#include "support/test_console.h"
#include "support/tmux_session.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;
using KK = Key::Kind;

// One step typed: literal text, or a tmux key name with the key the editor
// receives for it.
struct Step {
  std::string text;
  std::string keyName;
  Key key;
};

Step text(std::string t) { return {std::move(t), "", Key{}}; }
Step key(std::string name, Key k) { return {"", std::move(name), k}; }

struct ParityCase {
  const char* name;
  std::vector<Step> steps;
};

void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* Prompt = "Enter filename #1 (or <Enter> to continue): ";
constexpr int PromptRow = 7;

// The prompt's row and the cursor after the steps, edited in process.
std::pair<std::string, std::pair<int, int>> inProcess(const ParityCase& c) {
  TestConsole tc;
  tc.console.moveCursor(PromptRow, 1);
  tc.console.writeRaw(Prompt);
  std::pair<std::string, std::pair<int, int>> seen;
  for (const Step& s : c.steps) {
    if (s.keyName.empty()) {
      // UTF-8 text arrives as its code page 437 bytes; these tests type
      // ASCII and one accented letter.
      for (std::size_t i = 0; i < s.text.size(); ++i) {
        if (s.text.compare(i, 2, "\xC3\xA9") == 0) {
          tc.keys.key(Key::typed(0x82));
          ++i;
        } else {
          tc.keys.key(Key::typed(static_cast<unsigned char>(s.text[i])));
        }
      }
    } else {
      tc.keys.key(s.key);
    }
  }
  tc.keys.then([&] {
    seen = {tc.console.screen().rowTrimmed(PromptRow),
            {tc.console.screen().row(), std::min(tc.console.screen().column(), 80)}};
  });
  LineEditor editor(tc.console.screen(), tc.display, tc.keys);
  try {
    editor.run();
  } catch (const Failure&) {
    // The keys ran out after the snapshot: the editing is done.
  }
  return seen;
}

class EditorParity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(EditorParity, SameReplyAndCursorAsInProcess) {
  QB_REQUIRE_TMUX();
  const ParityCase& c = GetParam();
  ScratchFolder folder;
  folder.write("qbox11.qbl", "\"Downloads\"\r\n0\r\n");
  TmuxOptions options;
  options.workDir = folder.path();
  TmuxSession s(builtProgram("quillbox"), options);
  ASSERT_TRUE(s.waitForText("Enter filename #1"));
  for (const Step& step : c.steps) {
    if (step.keyName.empty()) {
      s.type(step.text);
    } else {
      s.press(step.keyName);
    }
  }
  ASSERT_TRUE(s.waitForStable(300ms));
  const auto expected = inProcess(c);
  // The glyph of the code page 437 byte 0x82 and of byte 1 as the
  // terminal shows them.
  std::string shownExpected;
  for (unsigned char b : expected.first) {
    if (b == 0x82) {
      shownExpected += "\xC3\xA9";
    } else if (b == 0x01) {
      shownExpected += "\xE2\x98\xBA";
    } else {
      shownExpected += static_cast<char>(b);
    }
  }
  EXPECT_EQ(s.rows()[PromptRow - 1], shownExpected);
  EXPECT_EQ(s.cursor(), expected.second);
  s.press("C-c");
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, EditorParity,
    ::testing::Values(
        ParityCase{"insertInTheMiddle",
                   {text("hello"), key("Left", Key::of(KK::Left)), key("Left", Key::of(KK::Left)),
                    key("IC", Key::of(KK::Insert)), text("XY")}},
        ParityCase{"overwriteAfterHome", {text("abc"), key("Home", Key::of(KK::Home)), text("Z")}},
        ParityCase{"deleteAndBackspace",
                   {text("abcd"), key("Home", Key::of(KK::Home)), key("DC", Key::of(KK::Delete)),
                    key("End", Key::of(KK::End)), key("BSpace", Key::of(KK::Backspace))}},
        ParityCase{"wordMoves",
                   {text("one two.three"), key("C-Left", Key::of(KK::CtrlLeft)),
                    key("C-Left", Key::of(KK::CtrlLeft)), text("_"),
                    key("C-Right", Key::of(KK::CtrlRight))}},
        ParityCase{"ctrlEndCuts",
                   {text("abcdef"), key("Home", Key::of(KK::Home)),
                    key("Right", Key::of(KK::Right)), key("C-End", Key::of(KK::CtrlEnd))}},
        ParityCase{"tabAndRightAtTheEnd",
                   {text("ab"), key("Tab", Key::typed(9)), text("c"),
                    key("Right", Key::of(KK::Right)), text("d")}},
        ParityCase{"escapeClears", {text("abc"), key("Escape", Key::of(KK::Escape)), text("d")}},
        ParityCase{"ignoredAndRefusedKeys",
                   {text("ab"), key("F1", Key::of(KK::Function, 1)),
                    key("Up", Key::of(KK::Refused)), key("C-l", Key::typed(12)), text("c")}},
        ParityCase{"ctrlLetters",
                   {text("ab"), key("C-b", Key::typed(2)), text("X"), key("C-n", Key::typed(14)),
                    key("C-a", Key::typed(1))}},
        ParityCase{"accentedLetter", {text("caf\xC3\xA9")}},
        ParityCase{"wrapsPastColumn80",
                   {text(std::string(40, 'w')), key("Home", Key::of(KK::Home))}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace qb::test
