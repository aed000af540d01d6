// The review of this run's names, in process.
#include <gtest/gtest.h>

#include "support/run_harness.h"

namespace qb {
namespace {

using test::picture;
using test::recordFile;

struct ReviewRun {
  ReviewRun() { h.tc.keys.terminal = false; }
  // Loads `loaded` names and types `typed` ones, then ends the entry.
  void start(int loaded, const std::vector<std::string>& typed) {
    h.file() = recordFile(test::numberedNames(loaded));
    for (const std::string& name : typed) h.keys().line(name);
    h.keys().line("");
  }
  std::string screen() { return test::screenPicture(h.screen()); }
  test::RunHarness h;
};

TEST(Review, PositionsContinueFromTheRecordAndTheFixDialogue) {
  ReviewRun r;
  r.start(57, {"a", "b", "c"});
  r.h.keys().snap().line("").snap().line("59").snap().line("new.zip").snap();
  r.h.run();
  EXPECT_EQ(r.h.keys().pictures.at(0), picture(R"(
The filenames you just entered are:

58 A
59 B
60 C

Is everything correct? (y/N)
(M for more entries, Q to quit, L to relist)
)"));
  EXPECT_NE(r.h.keys().pictures.at(1).find("(M for more entries, Q to quit, L to relist)\n\n"
                                           "Fix which entry? (58-60, or 0 for no change)"),
            std::string::npos);
  EXPECT_NE(
      r.h.keys().pictures.at(2).find("Fix which entry? (58-60, or 0 for no change) 59\n\n"
                                     "59 B\n"
                                     "Enter new data for filename #59 (<Enter> to delete it)"),
      std::string::npos)
      << r.h.keys().pictures.at(2);
  EXPECT_EQ(r.h.keys().pictures.at(3), picture(R"(
The filenames you just entered are:

58 A
59 NEW.ZIP
60 C

Is everything correct? (y/N)
(M for more entries, Q to quit, L to relist)
)"));
}

TEST(Review, TwentyNamesFitOneScreenTheTwentyFirstPauses) {
  ReviewRun r;
  std::vector<std::string> names;
  for (int i = 1; i <= 21; ++i) names.push_back("N" + std::to_string(i));
  r.start(0, names);
  r.h.keys().snap().line("").snap();
  r.h.run();
  std::string expected = "The filenames you just entered are:\n\n";
  for (int i = 1; i <= 20; ++i) expected += std::to_string(i) + " N" + std::to_string(i) + "\n";
  expected += "\nHit <Enter> to continue:";
  EXPECT_EQ(r.h.keys().pictures.at(0), picture(expected));
  EXPECT_EQ(r.h.keys().pictures.at(1), picture(R"(
The filenames you just entered are: (cont.)

21 N21

Is everything correct? (y/N)
(M for more entries, Q to quit, L to relist)
)"));
}

TEST(Review, TwoHundredNamesPauseNineTimes) {
  ReviewRun r;
  std::vector<std::string> names;
  for (int i = 1; i <= 200; ++i) names.push_back("N" + std::to_string(i));
  r.h.file() = recordFile({});
  for (const std::string& name : names) r.h.keys().line(name);
  r.h.keys().line("");  // the full-session notice
  for (int pause = 0; pause < 9; ++pause) r.h.keys().line("");
  r.h.keys().snap();
  r.h.run();
  // The tenth screen holds lines 181 to 200; with the question under them
  // the screen has scrolled by one row, taking the heading away.
  std::string expected = "\n\n";  // picture() drops the first line end
  for (int i = 181; i <= 200; ++i) expected += std::to_string(i) + " N" + std::to_string(i) + "\n";
  expected += "\nIs everything correct? (y/N)\n(M for more entries, Q to quit, L to relist)";
  EXPECT_EQ(r.h.keys().pictures.at(0), picture(expected));
}

TEST(Review, FractionalEntryNumbersRoundHalfToEven) {
  ReviewRun r;
  const std::pair<const char*, const char*> cases[] = {{"58.5", "A"}, {"59.5", "C"}};
  for (const auto& [entry, name] : cases) {
    ReviewRun t;
    t.start(57, {"a", "b", "c"});
    t.h.keys().line("").line(entry).snap().line("");
    t.h.keys().snap();
    t.h.run();
    EXPECT_NE(t.h.keys().pictures.at(0).find(std::string("\n") + entry + " " + name +
                                             "\nEnter new data for filename #" + entry +
                                             " (<Enter> to delete it)"),
              std::string::npos)
        << t.h.keys().pictures.at(0);
    // Deleting through it removes exactly the addressed slot.
    const std::string after = t.h.keys().pictures.at(1);
    EXPECT_EQ(after.find(std::string(" ") + name + "\n"), std::string::npos) << after;
    EXPECT_NE(after.find("\n59 "), std::string::npos);
    EXPECT_EQ(after.find("\n60 "), std::string::npos);
  }
}

TEST(Review, RefusedEntryNumbersLayout) {
  ReviewRun r;
  r.start(57, {"a", "b", "c"});
  r.h.keys().line("").line("57").line("61").line("57.6").snap();
  r.h.run();
  EXPECT_NE(r.h.keys().pictures.at(0).find("Fix which entry? (58-60, or 0 for no change) 57\n\n"
                                           "Fix which entry? (58-60, or 0 for no change) 61\n\n"
                                           "Fix which entry? (58-60, or 0 for no change) 57.6\n\n"
                                           "Fix which entry? (58-60, or 0 for no change)"),
            std::string::npos)
      << r.h.keys().pictures.at(0);
}

TEST(Review, DeletingTheOnlyNameGoesToTheListingQuestion) {
  ReviewRun r;
  r.start(5, {"only.zip"});
  r.h.keys().line("").line("6").line("").snap();
  r.h.run();
  EXPECT_NE(
      r.h.keys().pictures.at(0).find("Enter new data for filename #6 (<Enter> to delete it)\n\n"
                                     "View the contents of QBOX11.QBL? (y/N)"),
      std::string::npos)
      << r.h.keys().pictures.at(0);
  EXPECT_EQ(r.h.fs.commits, 0U);
}

TEST(Review, DeletingTheFirstMovesTheOthersDown) {
  ReviewRun r;
  r.start(0, {"a", "b", "c"});
  r.h.keys().line("").line("1").line("").snap();
  r.h.run();
  EXPECT_EQ(r.h.keys().pictures.at(0), picture(R"(
The filenames you just entered are:

1 B
2 C

Is everything correct? (y/N)
(M for more entries, Q to quit, L to relist)
)"));
}

TEST(Review, TooLongNewDataLoopsUntilAcceptedOrDeleted) {
  ReviewRun r;
  r.start(0, {"a"});
  r.h.keys().line("").line("1").line("abcdefghijklm").snap().line("").snap().line("");
  r.h.keys().snap();
  r.h.run();
  EXPECT_NE(r.h.keys().pictures.at(0).find(
                "Enter new data for filename #1 (<Enter> to delete it) abcdefghijklm\n"
                "ERROR: Filename has too many characters.  Hit <Enter>"),
            std::string::npos)
      << r.h.keys().pictures.at(0);
  EXPECT_NE(r.h.keys().pictures.at(1).find("Hit <Enter>\n\n\n1 abcdefghijklm\n"
                                           "Enter new data for filename #1 (<Enter> to delete it)"),
            std::string::npos)
      << r.h.keys().pictures.at(1);
  EXPECT_NE(r.h.keys().pictures.at(2).find("View the contents of QBOX11.QBL? (y/N)"),
            std::string::npos);
}

TEST(Review, NewDataWithAQuoteIsRefused) {
  ReviewRun r;
  r.start(0, {"a"});
  r.h.keys().line("").line("1").line("x\"y").snap();
  r.h.run();
  EXPECT_NE(
      r.h.keys().pictures.at(0).find("ERROR: Filename has a quote or Ctrl+Z in it.  Hit <Enter>"),
      std::string::npos)
      << r.h.keys().pictures.at(0);
}

TEST(Review, RepliesToTheQuestion) {
  ReviewRun r;
  struct Case {
    const char* reply;
    const char* next;  // text that must follow on the screen
  };
  const Case cases[] = {
      {"m",
       "(M for more entries, Q to quit, L to relist) m\n\nEnter filename #2 (or <Enter> to "
       "continue):"},
      {"more",
       "(M for more entries, Q to quit, L to relist) more\n\nFix which entry? (1-1, or 0 for no "
       "change)"},
      {"N", "relist) N\n\nFix which entry?"},
      {"list", "relist) list\n\nFix which entry?"},
      {"l", "The filenames you just entered are:\n\n1 A\n\nIs everything"},
      {"q", "End of program."},
  };
  for (const Case& c : cases) {
    ReviewRun t;
    t.start(0, {"a"});
    t.h.keys().line(c.reply);
    t.h.run();
    EXPECT_NE(t.screen().find(c.next), std::string::npos) << c.reply << "\n" << t.screen();
    EXPECT_EQ(t.h.fs.commits, 0U);
  }
}

TEST(Review, MoreWithTwoHundredNamesShowsTheNoticeAgain) {
  ReviewRun r;
  r.h.file() = recordFile({});
  for (int i = 1; i <= 200; ++i) r.h.keys().line("N" + std::to_string(i));
  r.h.keys().line("");
  for (int pause = 0; pause < 9; ++pause) r.h.keys().line("");
  r.h.keys().line("m").snap();
  r.h.run();
  EXPECT_NE(r.h.keys().pictures.at(0).find(
                "relist) m\n\n\nMaximum input capacity (200) has been reached."),
            std::string::npos)
      << r.h.keys().pictures.at(0);
}

TEST(Review, MoreWithAFullRecordShowsTheFullRecordNotice) {
  ReviewRun r;
  r.h.file() = recordFile(test::numberedNames(2999));
  r.h.keys().line("z.zip").line("").line("m").snap();
  r.h.run();
  EXPECT_NE(r.h.keys().pictures.at(0).find(
                "relist) m\n\n\nMaximum file capacity (3000) has been reached."),
            std::string::npos)
      << r.h.keys().pictures.at(0);
}

TEST(Review, ShortcutWordsAreOrdinaryNamesHere) {
  ReviewRun r;
  r.start(0, {"a"});
  r.h.keys().line("").line("1").line("gif").line("y").line("y");
  r.h.run();
  EXPECT_TRUE(r.h.commands.commands.empty());
  EXPECT_EQ(r.h.file(), recordFile({"GIF"}));
}

}  // namespace
}  // namespace qb
