// The record listing, in process.
#include <gtest/gtest.h>

#include "support/rows.h"
#include "support/run_harness.h"

namespace qb {
namespace {

using test::numberedNames;
using test::picture;
using test::recordFile;

// A run that goes straight to the listing question with `names` on record
// and answers it with `reply`, then with the given page replies.
struct ListingRun {
  // Queues only the empty filename entry. Each test queues the rest in the order the program asks:
  // the y/N reply, the <Enter> at the hard-copy prompt, then one line for each page prompt and one
  // for the end prompt.
  explicit ListingRun(const std::vector<std::string>& names) {
    h.tc.keys.terminal = false;
    h.file() = recordFile(names);
    h.keys().line("");  // empty entry: no names in this run
  }
  test::RunHarness h;
};

// A full page: entries run down 20 rows (3 to 22) and then across four columns starting at 1, 22,
// 43 and 64, which makes 80. The newline after the opening parenthesis does not count as a row;
// the header is row 1. The summary counts all 85 recorded names, not the 80 shown.
constexpr const char* Page1Of85 = R"(
Quillbox 1.1                         Current date & time: 12-22-2026 at 15:04:05

1   F0001.ZIP        21  F0021.ZIP        41  F0041.ZIP        61  F0061.ZIP
2   F0002.ZIP        22  F0022.ZIP        42  F0042.ZIP        62  F0062.ZIP
3   F0003.ZIP        23  F0023.ZIP        43  F0043.ZIP        63  F0063.ZIP
4   F0004.ZIP        24  F0024.ZIP        44  F0044.ZIP        64  F0064.ZIP
5   F0005.ZIP        25  F0025.ZIP        45  F0045.ZIP        65  F0065.ZIP
6   F0006.ZIP        26  F0026.ZIP        46  F0046.ZIP        66  F0066.ZIP
7   F0007.ZIP        27  F0027.ZIP        47  F0047.ZIP        67  F0067.ZIP
8   F0008.ZIP        28  F0028.ZIP        48  F0048.ZIP        68  F0068.ZIP
9   F0009.ZIP        29  F0029.ZIP        49  F0049.ZIP        69  F0069.ZIP
10  F0010.ZIP        30  F0030.ZIP        50  F0050.ZIP        70  F0070.ZIP
11  F0011.ZIP        31  F0031.ZIP        51  F0051.ZIP        71  F0071.ZIP
12  F0012.ZIP        32  F0032.ZIP        52  F0052.ZIP        72  F0072.ZIP
13  F0013.ZIP        33  F0033.ZIP        53  F0053.ZIP        73  F0073.ZIP
14  F0014.ZIP        34  F0034.ZIP        54  F0054.ZIP        74  F0074.ZIP
15  F0015.ZIP        35  F0035.ZIP        55  F0055.ZIP        75  F0075.ZIP
16  F0016.ZIP        36  F0036.ZIP        56  F0056.ZIP        76  F0076.ZIP
17  F0017.ZIP        37  F0037.ZIP        57  F0057.ZIP        77  F0077.ZIP
18  F0018.ZIP        38  F0038.ZIP        58  F0058.ZIP        78  F0078.ZIP
19  F0019.ZIP        39  F0039.ZIP        59  F0059.ZIP        79  F0079.ZIP
20  F0020.ZIP        40  F0040.ZIP        60  F0060.ZIP        80  F0080.ZIP

<Enter> to continue or Q to quit:                   85 files have been recorded.
)";

// The remaining 85 - 80 = 5 entries fill rows 3 to 7. Rows 8 to 23 are written out as blanks so
// that the end prompt falls on row 24, where page 1 has its page prompt.
constexpr const char* Page2Of85 = R"(
Quillbox 1.1                         Current date & time: 12-22-2026 at 15:04:05

81  F0081.ZIP
82  F0082.ZIP
83  F0083.ZIP
84  F0084.ZIP
85  F0085.ZIP
















End of listing.  Hit <Enter>
)";

// snap() stands before the line() that answers a prompt, so each picture shows the screen while
// that prompt waits: the listing question, the hard-copy prompt, page 1 and page 2.
TEST(Listing, EightyFiveNamesOnTwoPages) {
  ListingRun run(numberedNames(85));
  run.h.keys().snap().line("y").snap().line("").snap().line("").snap().line("");
  run.h.run();
  const auto& pictures = run.h.keys().pictures;
  ASSERT_EQ(pictures.size(), 4U);
  EXPECT_ROWS_AT(pictures[0], 7, R"(
Enter filename #86 (or <Enter> to continue):

View the contents of QBOX11.QBL? (y/N)
)");
  EXPECT_ROWS_AT(pictures[1], 9, R"(
View the contents of QBOX11.QBL? (y/N) y

Use <Print Screen> to produce a hard copy.  Hit <Enter>
)");
  EXPECT_EQ(pictures[2], picture(Page1Of85));
  EXPECT_EQ(pictures[3], picture(Page2Of85));
  EXPECT_EQ(run.h.screen().rowTrimmed(1), "End of program.");
}

// A page prompt appears only when further entries follow, so n names give (n - 1) / 80 of them for
// n > 0: 80 gives 0, 81 and 160 give 1, 161 gives 2. An exactly full page can thus be the last
// one, and an empty record still gets a page with the end prompt.
TEST(Listing, LastPageFullOrNotHasNoSummary) {
  struct Case {
    int names;
    int pagePrompts;  // page prompts before the end prompt
  };
  const Case cases[] = {{0, 0}, {20, 0}, {21, 0}, {80, 0}, {81, 1}, {160, 1}, {161, 2}};
  for (const Case& c : cases) {
    ListingRun run(numberedNames(c.names));
    run.h.keys().line("y").line("");
    for (int i = 0; i < c.pagePrompts; ++i) run.h.keys().snap().line("");
    run.h.keys().snap().line("");
    run.h.run();
    const auto& pictures = run.h.keys().pictures;
    ASSERT_EQ(pictures.size(), static_cast<std::size_t>(c.pagePrompts + 1)) << c.names;
    const std::string summary = std::to_string(c.names) + " files have been recorded.";
    // The prompt has 33 characters and the summary is set flush right: for 81 names it has 28
    // characters, leaving 80 - 33 - 28 = 19 spaces; for 161 names it has 29, leaving 18.
    const std::string prompt = "<Enter> to continue or Q to quit:";
    for (int i = 0; i < c.pagePrompts; ++i) {
      // Row 23 empty, the prompt and the summary on row 24, row 25 empty.
      EXPECT_ROWS_AT(pictures[static_cast<std::size_t>(i)], 23,
                     "\n\n" + prompt + std::string(80 - prompt.size() - summary.size(), ' ') +
                         summary + "\n\n")
          << c.names;
    }
    const std::string& last = pictures.back();
    EXPECT_ROWS_AT(last, 23, "\n\nEnd of listing.  Hit <Enter>\n\n") << c.names;
    EXPECT_EQ(last.find("files have been recorded"), std::string::npos) << c.names;
  }
}

// Entries run down before they run across: 1 to 20 fill rows 3 to 22 of the first column, and 21
// returns to row 3 beside entry 1. The check starts at row 2 to take in the blank row under the
// header.
TEST(Listing, TwentyFirstNameStartsTheSecondColumn) {
  ListingRun run(numberedNames(21));
  run.h.keys().line("y").line("").snap().line("");
  run.h.run();
  const std::string& page = run.h.keys().pictures.at(0);
  EXPECT_ROWS_AT(page, 2, R"(

1   F0001.ZIP        21  F0021.ZIP
2   F0002.ZIP
3   F0003.ZIP
)");
}

// The number is padded to four cells, so names normally start at the fifth cell of their column. A
// four-digit number still needs a space behind it and pushes its name one cell right, as 999 and
// 1000 show in the last check.
TEST(Listing, NamesMoveRightFromEntry1000) {
  ListingRun run(numberedNames(1000));
  run.h.keys().line("y").line("");
  // Twelve full pages hold 12 * 80 = 960 names; their prompts are answered without a snap(), so
  // picture 0 is page 13.
  for (int page = 1; page <= 12; ++page) run.h.keys().line("");
  run.h.keys().snap().line("");
  run.h.run();
  // Page 13 holds 961 to 1000: 999 in column 22 on row 21, 1000 below it.
  const std::string& page = run.h.keys().pictures.at(0);
  EXPECT_ROWS_AT(page, 3, "961 F0961.ZIP        981 F0981.ZIP\n");
  EXPECT_ROWS_AT(page, 21, R"(
979 F0979.ZIP        999 F0999.ZIP
980 F0980.ZIP        1000 F1000.ZIP

)");
}

// A lone q, here in lower case, ends the listing, while quit counts as a reply to go on. The 200
// names need three pages (80, 80, 40), so stopping at page 1 really cuts the listing short.
TEST(Listing, QAtAPageStopsAtOnceQuitDoesNot) {
  {
    ListingRun run(numberedNames(200));
    run.h.keys().line("y").line("").line("q");
    run.h.run();
    EXPECT_EQ(run.h.screen().rowTrimmed(1), "End of program.");
    EXPECT_EQ(run.h.tc.keys.remaining(), 0U);
  }
  {
    ListingRun run(numberedNames(200));
    run.h.keys().line("y").line("").line("quit").snap();
    run.h.run();
    EXPECT_ROWS_AT(
        run.h.keys().pictures.at(0), 3,
        "81  F0081.ZIP        101 F0101.ZIP        121 F0121.ZIP        141 F0141.ZIP\n");
  }
}

TEST(Listing, RepliesToTheQuestion) {
  const std::pair<const char*, bool> cases[] = {{"y", true}, {"Y", true},  {"yes", true},
                                                {"", false}, {"n", false}, {"no", false}};
  for (const auto& [reply, lists] : cases) {
    ListingRun run(numberedNames(3));
    run.h.keys().line(reply).snap();
    run.h.run();
    const std::string& next = run.h.keys().pictures.empty() ? "" : run.h.keys().pictures[0];
    if (lists) {
      EXPECT_HAS_ROWS(next, std::string("View the contents of QBOX11.QBL? (y/N) ") + reply +
                                "\n\nUse <Print Screen> to produce a hard copy.  Hit <Enter>\n")
          << reply;
    } else {
      EXPECT_EQ(run.h.screen().rowTrimmed(1), "End of program.") << reply;
    }
  }
}

// Between the entry of new.zip and the listing question come two more questions, answered y and n,
// after which the file is unchanged. The page must then show what is on disk, not the names typed
// in this run.
TEST(Listing, DeclinedSaveListsTheFileAsItWas) {
  test::RunHarness h;
  h.tc.keys.terminal = false;
  h.file() = recordFile({"OLD.ZIP"});
  h.keys().line("new.zip").line("").line("y").line("n").line("y").line("").snap().line("");
  h.run();
  const std::string& page = h.keys().pictures.at(0);
  EXPECT_ROWS_AT(page, 3, "1   OLD.ZIP\n\n");
  EXPECT_EQ(page.find("NEW.ZIP"), std::string::npos) << page;
}

TEST(Listing, ReadFailuresEndTheProgramAtStep512) {
  struct Case {
    const char* name;
    std::function<void(test::RunHarness&)> fault;
    const char* line;
  };
  // Clearing the names makes the open fail as not found; the shortened file promises 2 names and
  // holds one, so the text ends early; with readError the open still succeeds and the reading
  // fails with EIO.
  const Case cases[] = {
      {"vanished", [](test::RunHarness& h) { h.fs.files.clear(); },
       "File not found in line 512 of module QBOX11   at address 1000:2000"},
      {"shortened", [](test::RunHarness& h) { h.file() = "\"D\"\r\n2\r\n\"A\"\r\n"; },
       "Input past end of file in line 512 of module QBOX11   at address 1000:2000"},
      {"unreadable", [](test::RunHarness& h) { h.fs.readError = EIO; },
       "Device I/O error in line 512 of module QBOX11   at address 1000:2000"},
  };
  for (const Case& c : cases) {
    test::RunHarness h;
    h.tc.keys.terminal = false;
    h.file() = recordFile({"A"});
    h.keys().line("").line("y").then([&] { c.fault(h); }).line("");
    h.run();
    EXPECT_HAS_ROWS(
        test::screenPicture(h.screen()),
        std::string("Use <Print Screen> to produce a hard copy.  Hit <Enter>\n\n") + c.line + "\n")
        << c.name;
  }
}

// The number's 4 cells and the 300 of the name are too many for one row, so the name starts in
// column 1 of the next row and fills 3 * 80 + 60 cells. Entry 2 follows on the row after its end.
TEST(Listing, LongNamesFromAHandEditedFileStayOnScreen) {
  ListingRun run({});
  run.h.file() = "\"D\"\r\n3\r\n\"" + std::string(300, 'L') + "\"\r\n\"B\"\r\n\"C\"\r\n";
  run.h.keys().line("y").line("").snap().line("");
  run.h.run();
  EXPECT_ROWS_AT(run.h.keys().pictures.at(0), 3,
                 "1\n" + std::string(80, 'L') + "\n" + std::string(80, 'L') + "\n" +
                     std::string(80, 'L') + "\n" + std::string(60, 'L') + "\n2   B\n3   C\n\n");
}

// Names too long for their column, from hand-made files: no page scrolls,
// no entry is written over another, and the listing reaches its end.
std::vector<std::string> longNames(int count, int length) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) {
    std::string name = "LONG" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    // The name so far has 6 characters for counts up to 99, and .ZIP adds 4: a length of 77 leaves
    // 77 - 6 - 4 = 67 dashes. The subtraction is unsigned, so length must be at least 10.
    name += std::string(static_cast<std::size_t>(length) - name.size() - 4, '-') + ".ZIP";
    names.push_back(name);
  }
  return names;
}

// Each page of a run of the listing, as it stands at its prompt.
std::vector<std::string> listingPages(const std::vector<std::string>& names, int pages) {
  ListingRun run(names);
  run.h.keys().line("y").line("");
  // The argument pages must count the last page too, since the end prompt also waits for a line.
  for (int i = 0; i < pages; ++i) run.h.keys().snap().line("");
  run.h.run();
  EXPECT_EQ(run.h.screen().rowTrimmed(1), "End of program.");
  return run.h.keys().pictures;
}

// Each name has 14 characters. In the column starting at 64 it would run from cell 68 to cell 81,
// one past the row; in the third column it ends at cell 60. The page therefore takes 3 * 20 = 60
// names, and the last 20 move on.
TEST(Listing, FourteenCharacterNamesLeaveTheFourthColumnToTheNextPage) {
  std::vector<std::string> names;
  for (int i = 1; i <= 80; ++i) {
    names.push_back("LONGNAME" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".ZIP");
  }
  // In the fourth column such a name wraps onto the first column's rows.
  const auto pages = listingPages(names, 2);
  ASSERT_EQ(pages.size(), 2U);
  EXPECT_EQ(pages[0], picture(R"(
Quillbox 1.1                         Current date & time: 12-22-2026 at 15:04:05

1   LONGNAME01.ZIP   21  LONGNAME21.ZIP   41  LONGNAME41.ZIP
2   LONGNAME02.ZIP   22  LONGNAME22.ZIP   42  LONGNAME42.ZIP
3   LONGNAME03.ZIP   23  LONGNAME23.ZIP   43  LONGNAME43.ZIP
4   LONGNAME04.ZIP   24  LONGNAME24.ZIP   44  LONGNAME44.ZIP
5   LONGNAME05.ZIP   25  LONGNAME25.ZIP   45  LONGNAME45.ZIP
6   LONGNAME06.ZIP   26  LONGNAME26.ZIP   46  LONGNAME46.ZIP
7   LONGNAME07.ZIP   27  LONGNAME27.ZIP   47  LONGNAME47.ZIP
8   LONGNAME08.ZIP   28  LONGNAME28.ZIP   48  LONGNAME48.ZIP
9   LONGNAME09.ZIP   29  LONGNAME29.ZIP   49  LONGNAME49.ZIP
10  LONGNAME10.ZIP   30  LONGNAME30.ZIP   50  LONGNAME50.ZIP
11  LONGNAME11.ZIP   31  LONGNAME31.ZIP   51  LONGNAME51.ZIP
12  LONGNAME12.ZIP   32  LONGNAME32.ZIP   52  LONGNAME52.ZIP
13  LONGNAME13.ZIP   33  LONGNAME33.ZIP   53  LONGNAME53.ZIP
14  LONGNAME14.ZIP   34  LONGNAME34.ZIP   54  LONGNAME54.ZIP
15  LONGNAME15.ZIP   35  LONGNAME35.ZIP   55  LONGNAME55.ZIP
16  LONGNAME16.ZIP   36  LONGNAME36.ZIP   56  LONGNAME56.ZIP
17  LONGNAME17.ZIP   37  LONGNAME37.ZIP   57  LONGNAME57.ZIP
18  LONGNAME18.ZIP   38  LONGNAME38.ZIP   58  LONGNAME58.ZIP
19  LONGNAME19.ZIP   39  LONGNAME39.ZIP   59  LONGNAME59.ZIP
20  LONGNAME20.ZIP   40  LONGNAME40.ZIP   60  LONGNAME60.ZIP

<Enter> to continue or Q to quit:                   80 files have been recorded.
)")) << pages[0];
  EXPECT_EQ(pages[1], picture(R"(
Quillbox 1.1                         Current date & time: 12-22-2026 at 15:04:05

61  LONGNAME61.ZIP
62  LONGNAME62.ZIP
63  LONGNAME63.ZIP
64  LONGNAME64.ZIP
65  LONGNAME65.ZIP
66  LONGNAME66.ZIP
67  LONGNAME67.ZIP
68  LONGNAME68.ZIP
69  LONGNAME69.ZIP
70  LONGNAME70.ZIP
71  LONGNAME71.ZIP
72  LONGNAME72.ZIP
73  LONGNAME73.ZIP
74  LONGNAME74.ZIP
75  LONGNAME75.ZIP
76  LONGNAME76.ZIP
77  LONGNAME77.ZIP
78  LONGNAME78.ZIP
79  LONGNAME79.ZIP
80  LONGNAME80.ZIP

End of listing.  Hit <Enter>
)")) << pages[1];
}

// The number's 4 cells and a name of 77 make 81, one over the row, so each name goes to the row
// below its number. At two rows an entry, rows 3 to 22 hold 10 entries and the remaining 4 go to
// page 2.
TEST(Listing, NamesThatWrapStandOneBelowTheOther) {
  const auto pages = listingPages(longNames(14, 77), 2);
  ASSERT_EQ(pages.size(), 2U);
  EXPECT_EQ(pages[0], picture(R"(
Quillbox 1.1                         Current date & time: 12-22-2026 at 15:04:05

1
LONG01-------------------------------------------------------------------.ZIP
2
LONG02-------------------------------------------------------------------.ZIP
3
LONG03-------------------------------------------------------------------.ZIP
4
LONG04-------------------------------------------------------------------.ZIP
5
LONG05-------------------------------------------------------------------.ZIP
6
LONG06-------------------------------------------------------------------.ZIP
7
LONG07-------------------------------------------------------------------.ZIP
8
LONG08-------------------------------------------------------------------.ZIP
9
LONG09-------------------------------------------------------------------.ZIP
10
LONG10-------------------------------------------------------------------.ZIP

<Enter> to continue or Q to quit:                   14 files have been recorded.
)")) << pages[0];
  EXPECT_EQ(pages[1], picture(R"(
Quillbox 1.1                         Current date & time: 12-22-2026 at 15:04:05

11
LONG11-------------------------------------------------------------------.ZIP
12
LONG12-------------------------------------------------------------------.ZIP
13
LONG13-------------------------------------------------------------------.ZIP
14
LONG14-------------------------------------------------------------------.ZIP













End of listing.  Hit <Enter>
)")) << pages[1];
}

// The 30 characters of entry 3 cover cells 5 to 34 of row 5 and so reach into the column at 22.
// Entry 23, due on that row, moves to row 6 and the later ones in the column move with it: 39 ends
// up on row 22, and 40 opens the next page instead of a third column.
TEST(Listing, ANameReachingIntoTheNextColumnPushesItsEntriesDown) {
  std::vector<std::string> names = numberedNames(41);
  names[2] = "F0003-A-NAME-OF-THIRTY-CHARS.Z";
  const auto pages = listingPages(names, 2);
  ASSERT_EQ(pages.size(), 2U);
  EXPECT_EQ(pages[0], picture(R"(
Quillbox 1.1                         Current date & time: 12-22-2026 at 15:04:05

1   F0001.ZIP        21  F0021.ZIP
2   F0002.ZIP        22  F0022.ZIP
3   F0003-A-NAME-OF-THIRTY-CHARS.Z
4   F0004.ZIP        23  F0023.ZIP
5   F0005.ZIP        24  F0024.ZIP
6   F0006.ZIP        25  F0025.ZIP
7   F0007.ZIP        26  F0026.ZIP
8   F0008.ZIP        27  F0027.ZIP
9   F0009.ZIP        28  F0028.ZIP
10  F0010.ZIP        29  F0029.ZIP
11  F0011.ZIP        30  F0030.ZIP
12  F0012.ZIP        31  F0031.ZIP
13  F0013.ZIP        32  F0032.ZIP
14  F0014.ZIP        33  F0033.ZIP
15  F0015.ZIP        34  F0034.ZIP
16  F0016.ZIP        35  F0035.ZIP
17  F0017.ZIP        36  F0036.ZIP
18  F0018.ZIP        37  F0037.ZIP
19  F0019.ZIP        38  F0038.ZIP
20  F0020.ZIP        39  F0039.ZIP

<Enter> to continue or Q to quit:                   41 files have been recorded.
)")) << pages[0];
  EXPECT_EQ(pages[1], picture(R"(
Quillbox 1.1                         Current date & time: 12-22-2026 at 15:04:05

40  F0040.ZIP
41  F0041.ZIP



















End of listing.  Hit <Enter>
)")) << pages[1];
}

// The number stands alone on row 3, the name needs 2000 / 80 = 25 rows, and just 19 remain on page
// 1. The page prompt interrupts the name there, and page 2 goes on with the other 6 rows without
// repeating the number.
TEST(Listing, ANameLongerThanAPageRunsOnOverTheNextPage) {
  const std::string name(2000, 'L');
  const auto pages = listingPages({name, "B"}, 2);
  ASSERT_EQ(pages.size(), 2U);
  const std::string header =
      "\nQuillbox 1.1                         Current date & time: 12-22-2026 at 15:04:05\n\n";
  auto rowsOfL = [](int rows) {
    std::string text;
    for (int i = 0; i < rows; ++i) text += std::string(80, 'L') + "\n";
    return text;
  };
  // 1520 characters on rows 4 to 22 of the first page, 480 on rows 3 to 8
  // of the second.
  EXPECT_EQ(pages[0], picture(header + "1\n" + rowsOfL(19) + "\n" +
                              "<Enter> to continue or Q to quit:                    2 files have "
                              "been recorded.\n"))
      << pages[0];
  // Header, blank row, 6 rows of the name and entry 2 make 9 rows; 14 blank ones bring the end
  // prompt to row 24.
  EXPECT_EQ(pages[1], picture(header + rowsOfL(6) + "2   B\n" + std::string(14, '\n') +
                              "End of listing.  Hit <Enter>\n"))
      << pages[1];
}

// A clock that reads a moment before midnight, then every later reading
// the next day.
class MidnightClock : public Clock {
 public:
  // Two readings for one header would mix the days, say 12-31-2026 with 00:00:00. Just the first
  // reading gives the old day, so the test also needs the header to be the first to ask.
  LocalTime now() override {
    ++readings;
    if (readings == 1) return {2026, 12, 31, 23, 59, 59, 40};
    return {2027, 1, 1, 0, 0, 0, 10};
  }
  int readings = 0;
};

// Put together by hand rather than with RunHarness so that the console gets this clock.
TEST(Listing, DateAndTimeComeFromOneReadingOfTheClock) {
  test::ScriptedKeys keys;
  test::MemoryDisplay display;
  MidnightClock clock;
  Console console{display, keys, clock};
  keys.screen = &console.screen();
  keys.terminal = false;
  test::MemoryFileSystem fs;
  fs.files[RecordFileName] = recordFile({"A.ZIP"});
  test::FakeCommandRunner commands;
  keys.line("").line("y").line("").snap().line("");
  runProgram({console, fs, commands});
  ASSERT_EQ(keys.pictures.size(), 1U);
  EXPECT_EQ(keys.pictures[0], picture(R"(
Quillbox 1.1                         Current date & time: 12-31-2026 at 23:59:59

1   A.ZIP




















End of listing.  Hit <Enter>
)"));
}

}  // namespace
}  // namespace qb
