// The review of this run's names, in process.
#include <gtest/gtest.h>

#include "support/rows.h"
#include "support/run_harness.h"

namespace qb {
namespace {

using test::picture;
using test::recordFile;

struct ReviewRun {
  // Redirected input lets a script simply stop: the run ends at the next read instead of waiting
  // for a key.
  ReviewRun() { h.tc.keys.terminal = false; }
  // Loads `loaded` names and types `typed` ones, then ends the entry.
  void start(int loaded, const std::vector<std::string>& typed) {
    // This only prepares the file and the script; nothing runs until h.run(). The closing empty
    // line ends the entry, so the keys a test adds afterwards begin at the review. Positions start
    // at loaded + 1, so 57 loaded names put the first typed one at 58.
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
  // The empty reply means no and opens the fix dialogue, "59" picks the slot and "new.zip"
  // replaces its text. The review is then drawn again with the new name in upper case.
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
  EXPECT_ROWS_AT(r.h.keys().pictures.at(1), 8, R"(
(M for more entries, Q to quit, L to relist)

Fix which entry? (58-60, or 0 for no change)
)");
  EXPECT_ROWS_AT(r.h.keys().pictures.at(2), 10, R"(
Fix which entry? (58-60, or 0 for no change) 59

59 B
Enter new data for filename #59 (<Enter> to delete it)
)");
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
  // A screen holds 20 names, so 21 is the smallest number that brings up the pause and the
  // "(cont.)" heading.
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
  // At 20 names a screen, 200 names take ten screens. There is a pause after each but the last,
  // which ends in the question instead, so nine replies are needed.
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
  struct Case {
    const char* entry;
    const char* name;  // in the addressed slot
    const char* left;  // the list after deleting through it
  };
  // 58.5 lies between 58 and 60 and goes to the even 58, which is A; 59.5 goes to the even 60,
  // which is C. Ordinary rounding up would pick B for the first. The prompt repeats the number as
  // typed, not the rounded slot.
  const Case cases[] = {{"58.5", "A", "58 B\n59 C"}, {"59.5", "C", "58 A\n59 B"}};
  for (const Case& c : cases) {
    ReviewRun t;
    t.start(57, {"a", "b", "c"});
    // Empty replies do two jobs here: the first says no to the review question, and the last
    // deletes the slot the number picked.
    t.h.keys().line("").line(c.entry).snap().line("");
    t.h.keys().snap();
    t.h.run();
    EXPECT_ROWS_AT(t.h.keys().pictures.at(0), 12,
                   std::string(c.entry) + " " + c.name + "\nEnter new data for filename #" +
                       c.entry + " (<Enter> to delete it)\n");
    // Deleting through it removes exactly the addressed slot.
    EXPECT_EQ(t.h.keys().pictures.at(1),
              picture(std::string("The filenames you just entered are:\n\n") + c.left +
                      "\n\nIs everything correct? (y/N)\n"
                      "(M for more entries, Q to quit, L to relist)"))
        << c.entry;
  }
}

TEST(Review, RefusedEntryNumbersLayout) {
  ReviewRun r;
  r.start(57, {"a", "b", "c"});
  // 57 and 61 lie just outside 58 to 60. 57.6 would round to 58, yet it is refused, so the range
  // is checked on the number as typed and rounding comes after.
  r.h.keys().line("").line("57").line("61").line("57.6").snap();
  r.h.run();
  EXPECT_ROWS_AT(r.h.keys().pictures.at(0), 8, R"(
(M for more entries, Q to quit, L to relist)

Fix which entry? (58-60, or 0 for no change) 57

Fix which entry? (58-60, or 0 for no change) 61

Fix which entry? (58-60, or 0 for no change) 57.6

Fix which entry? (58-60, or 0 for no change)
)");
}

TEST(Review, DeletingTheOnlyNameGoesToTheListingQuestion) {
  ReviewRun r;
  r.start(5, {"only.zip"});
  // Five names are loaded, so the typed one is number 6. Deleting it leaves an empty list, and the
  // run goes to the listing question without drawing the review again.
  r.h.keys().line("").line("6").line("").snap();
  r.h.run();
  EXPECT_ROWS_AT(r.h.keys().pictures.at(0), 8, R"(
Fix which entry? (6-6, or 0 for no change) 6

6 ONLY.ZIP
Enter new data for filename #6 (<Enter> to delete it)

View the contents of QBOX11.QBL? (y/N)
)");
  EXPECT_EQ(r.h.fs.commits, 0U);
}

TEST(Review, DeletingTheFirstMovesTheOthersDown) {
  ReviewRun r;
  r.start(0, {"a", "b", "c"});
  // Slot 1 is picked and emptied. The later names close the gap, so b moves from 2 to 1 and c from
  // 3 to 2.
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
  // The reply has 13 characters, one too many. The next empty line answers the error message, and
  // the one after it, given at the repeated prompt, deletes the entry.
  r.h.keys().line("").line("1").line("abcdefghijklm").snap().line("").snap().line("");
  r.h.keys().snap();
  r.h.run();
  EXPECT_ROWS_AT(r.h.keys().pictures.at(0), 10, R"(
1 A
Enter new data for filename #1 (<Enter> to delete it) abcdefghijklm
ERROR: Filename has too many characters.  Hit <Enter>
)");
  // The slot now shows the rejected text as typed.
  EXPECT_ROWS_AT(r.h.keys().pictures.at(1), 12, R"(
ERROR: Filename has too many characters.  Hit <Enter>


1 abcdefghijklm
Enter new data for filename #1 (<Enter> to delete it)
)");
  EXPECT_ROWS_AT(r.h.keys().pictures.at(2), 16, R"(
Enter new data for filename #1 (<Enter> to delete it)

View the contents of QBOX11.QBL? (y/N)
)");
}

TEST(Review, NewDataWithAQuoteIsRefused) {
  ReviewRun r;
  r.start(0, {"a"});
  // The picture is taken at the error message, before any Enter answers it; the input then runs
  // out.
  r.h.keys().line("").line("1").line("x\"y").snap();
  r.h.run();
  EXPECT_ROWS_AT(r.h.keys().pictures.at(0), 11, R"(
Enter new data for filename #1 (<Enter> to delete it) x"y
ERROR: Filename has a quote or Ctrl+Z in it.  Hit <Enter>
)");
}

TEST(Review, RepliesToTheQuestion) {
  struct Case {
    const char* reply;
    // With one name the heading is on row 1, the name on row 3, the question on row 5 and the hint
    // that takes the reply on row 6. Replies that clear the screen are compared from row 1.
    int row;           // where `next` begins
    const char* next;  // the rows that follow on the screen
  };
  // Single letters must match exactly: "more" and "list" are not read as "m" and "l", but count as
  // no and open the fix dialogue.
  const Case cases[] = {
      {"m", 6,
       "(M for more entries, Q to quit, L to relist) m\n\nEnter filename #2 (or <Enter> to "
       "continue):\n"},
      {"more", 6,
       "(M for more entries, Q to quit, L to relist) more\n\nFix which entry? (1-1, or 0 for no "
       "change)\n"},
      {"N", 6,
       "(M for more entries, Q to quit, L to relist) N\n\nFix which entry? (1-1, or 0 for no "
       "change)\n"},
      {"list", 6,
       "(M for more entries, Q to quit, L to relist) list\n\nFix which entry? (1-1, or 0 for no "
       "change)\n"},
      // The list again from a clear screen.
      {"l", 1,
       "The filenames you just entered are:\n\n1 A\n\nIs everything correct? (y/N)\n"
       "(M for more entries, Q to quit, L to relist)\n"
       "Input past end of file in line 220 of module QBOX11   at address 1000:0DC0\n"},
      {"q", 1, "End of program.\n\n"},
  };
  for (const Case& c : cases) {
    ReviewRun t;
    t.start(0, {"a"});
    t.h.keys().line(c.reply);
    t.h.run();
    EXPECT_ROWS_AT(t.screen(), c.row, c.next) << c.reply;
    // None of these replies may write the file, including "q", which drops the typed name.
    EXPECT_EQ(t.h.fs.commits, 0U);
  }
}

TEST(Review, MoreWithTwoHundredNamesShowsTheNoticeAgain) {
  ReviewRun r;
  r.h.file() = recordFile({});
  for (int i = 1; i <= 200; ++i) r.h.keys().line("N" + std::to_string(i));
  r.h.keys().line("");
  for (int pause = 0; pause < 9; ++pause) r.h.keys().line("");
  // The replies before this one answer the full-session notice and the nine pauses, so "m" reaches
  // the review question. No slot is free in this session, and the notice takes the place of a
  // prompt.
  r.h.keys().line("m").snap();
  r.h.run();
  // The hint stood on row 24 of the last review screen. The notice adds eight rows below it, which
  // scrolls the hint up to row 16.
  EXPECT_ROWS_AT(r.h.keys().pictures.at(0), 16, R"(
(M for more entries, Q to quit, L to relist) m


Maximum input capacity (200) has been reached.

Save the data you've entered,
and run the program again if you need to add more.

Hit <Enter> to continue:
)");
}

TEST(Review, MoreWithAFullRecordShowsTheFullRecordNotice) {
  ReviewRun r;
  r.h.file() = recordFile(test::numberedNames(2999));
  // "z.zip" fills slot 3000 and brings up the full-record notice, which the empty line answers. At
  // the review "m" leads back to that notice, as there is no slot to ask for.
  r.h.keys().line("z.zip").line("").line("m").snap();
  r.h.run();
  EXPECT_ROWS_AT(r.h.keys().pictures.at(0), 6, R"(
(M for more entries, Q to quit, L to relist) m


Maximum file capacity (3000) has been reached.
See documentation for instructions.  Hit <Enter> to continue:
)");
}

TEST(Review, ShortcutWordsAreOrdinaryNamesHere) {
  ReviewRun r;
  r.start(0, {"a"});
  // In the fix dialogue "gif" is taken as new data for slot 1, so no listing command is run and
  // the name is saved in upper case.
  r.h.keys().line("").line("1").line("gif").line("y").line("y");
  r.h.run();
  EXPECT_TRUE(r.h.commands.commands.empty());
  EXPECT_EQ(r.h.file(), recordFile({"GIF"}));
}

}  // namespace
}  // namespace qb
