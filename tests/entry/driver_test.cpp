// Whole runs of the driver and entry loop, in process.
#include "entry/driver.h"

#include <gtest/gtest.h>

#include <functional>

#include "record/contenthash.h"
#include "record/recordfile.h"
#include "support/rows.h"
#include "support/run_harness.h"

namespace qb {
namespace {

using test::numberedNames;
using test::picture;
using test::recordFile;
using test::RunHarness;

// A harness whose keys run out like redirected input: the run then ends
// with "Input past end of file" and no key wait.
struct Redirected : RunHarness {
  Redirected() { tc.keys.terminal = false; }
};

TEST(Driver, WelcomeHintAndPromptsFor57Names) {
  Redirected h;
  h.file() = recordFile(numberedNames(57));
  // The script is consumed in order, and snap keeps the screen as it stands when its turn comes.
  // The first picture therefore shows the prompt before any reply, and the second shows it after
  // the reply has been taken.
  h.keys().snap().line("abc.zip").snap();
  h.run();
  // Has to stop the test on a mismatch, because the next lines index into the pictures.
  ASSERT_EQ(h.keys().pictures.size(), 2U);
  EXPECT_EQ(h.keys().pictures[0], picture(R"(
Quillbox, version 1.1

You have recorded 57 files.  Maximum capacity is 3000.

Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.

Enter filename #58 (or <Enter> to continue):
)"));
  // The reply took slot 58, so the next prompt asks for 59. That prompt finds the script empty,
  // and the report follows on the next row. The count line above still says 57, since it is not
  // redrawn after a name.
  EXPECT_SCREEN(h.screen(), R"(
Quillbox, version 1.1

You have recorded 57 files.  Maximum capacity is 3000.

Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.

Enter filename #58 (or <Enter> to continue): abc.zip
Enter filename #59 (or <Enter> to continue):
Input past end of file in line 55 of module QBOX11   at address 1000:0370
)");
}

TEST(Driver, CountLineHasNoSingular) {
  const std::pair<int, const char*> cases[] = {
      {0, "You have recorded 0 files.  Maximum capacity is 3000."},
      {1, "You have recorded 1 files.  Maximum capacity is 3000."},
      {2999, "You have recorded 2999 files.  Maximum capacity is 3000."}};
  for (const auto& [count, line] : cases) {
    Redirected h;
    h.file() = recordFile(numberedNames(count));
    h.keys().snap();
    h.run();
    ASSERT_EQ(h.keys().pictures.size(), 1U);
    // The title takes 21 characters and two line ends follow at 21 and 22, so the count line
    // begins at 23. A search from 24 skips both line ends and finds the one that closes the count
    // line.
    EXPECT_EQ(h.keys().pictures[0].substr(0, h.keys().pictures[0].find('\n', 24)),
              std::string("Quillbox, version 1.1\n\n") + line)
        << count;
  }
}

struct WelcomeCase {
  const char* name;
  std::function<void(test::MemoryFileSystem&)> arrange;
  std::string lines;  // below the count
};

// The lines the welcome adds below the count, in their order: a journal
// left unused, then a record that the save would refuse.
TEST(Driver, TheWelcomeWarnsOfWhatTheSaveWillMeet) {
  const std::string refused = "qbox11.qbl may not be written: names typed now cannot be saved.\n";
  const WelcomeCase cases[] = {
      {"writable", [](test::MemoryFileSystem&) {}, ""},
      {"noWriteBit", [](test::MemoryFileSystem& fs) { fs.node(RecordFileName).mode = 0444; },
       refused},
      // Root may write any file, but the save refuses one without a write bit.
      {"noWriteBitForRoot",
       [](test::MemoryFileSystem& fs) {
         fs.user = 0;
         fs.node(RecordFileName).mode = 0444;
       },
       refused},
      {"anotherOwnersWithoutWriteForOthers",
       [](test::MemoryFileSystem& fs) {
         fs.node(RecordFileName).owner = 1234;
         fs.node(RecordFileName).group = 1234;
         fs.node(RecordFileName).mode = 0644;
       },
       refused},
      {"anotherOwnersWritableByItsGroup",
       [](test::MemoryFileSystem& fs) {
         fs.node(RecordFileName).owner = 1234;
         fs.node(RecordFileName).mode = 0664;
       },
       ""},
      {"readOnlyDisk", [](test::MemoryFileSystem& fs) { fs.readOnly = true; }, refused},
      {"aJournalNotUsedComesFirst",
       [](test::MemoryFileSystem& fs) {
         fs.files[".qbox11.qbl.x.journal"] = "notes";
         fs.node(RecordFileName).mode = 0444;
       },
       "Not used: .qbox11.qbl.x.journal of alice.\n" + refused},
  };
  for (const WelcomeCase& c : cases) {
    Redirected h;
    h.file() = recordFile(numberedNames(3));
    c.arrange(h.fs);
    h.keys().snap();
    h.run();
    ASSERT_EQ(h.keys().pictures.size(), 1U) << c.name;
    EXPECT_EQ(h.keys().pictures[0],
              picture("\nQuillbox, version 1.1\n\n"
                      "You have recorded 3 files.  Maximum capacity is 3000.\n" +
                      c.lines +
                      "\nEnter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or "
                      "ARC for a directory.\n\n"
                      "Enter filename #4 (or <Enter> to continue):\n"))
        << c.name;
  }
}

TEST(Driver, EmptyReplyAtFirstPromptGoesToTheListingQuestionThenClosing) {
  RunHarness h;
  h.file() = recordFile({});
  // With no name typed there is nothing to review, so the empty reply leads straight to the
  // listing question, and "n" there leads to the closing notice.
  h.keys().line("").snap().line("n");
  h.run();
  EXPECT_EQ(h.keys().pictures.at(0), picture(R"(
Quillbox, version 1.1

You have recorded 0 files.  Maximum capacity is 3000.

Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.

Enter filename #1 (or <Enter> to continue):

View the contents of QBOX11.QBL? (y/N)
)"));
  EXPECT_SCREEN(h.screen(), R"(
End of program.

Quillbox 1.1 was written by the Quillbox project in 2026.
Copyright (c) 2026 The Quillbox project. All rights reserved.

You may use, copy, change and pass on this program on the
terms of the BSD 2-Clause licence that comes with it.  Send
your contributions to the address that follows.

The Quillbox project
No postal address: reach the project through the issue
tracker of the place where you found this copy.

This program is offered as is, without warranty of any kind.
Its makers take no responsibility for lost or damaged data.
You may pass on the distribution archive, changed or not,
as its licence allows.  Comments, suggestions and error
reports are welcome through the project's issue tracker.

Everyone who contributes can hear of program updates by
following the project where this copy was found.

Thank you for your support!
)");
  // The heading and a blank row take rows 1 and 2, and the 21 lines of the notice take rows 3 to
  // 23, which leaves the cursor at the start of row 24.
  EXPECT_EQ(h.screen().row(), 24);
  EXPECT_EQ(h.screen().column(), 1);
  // A run without new names must not write the record file.
  EXPECT_EQ(h.fs.commits, 0U);
  EXPECT_EQ(h.tc.display.finishes, 1);
}

TEST(Driver, ClosingNoticeHasSixGroupsWithinWidth) {
  const auto& lines = closingNotice();
  ASSERT_EQ(lines.size(), 21U);
  // An empty line opens a new group and a text line adds to the current one. The expected sizes
  // add up to 16 text lines, and with the 5 blank lines between the groups that makes the 21
  // checked above.
  std::vector<int> groups{0};
  for (std::string_view line : lines) {
    EXPECT_LE(line.size(), 61U) << line;
    if (line.empty()) {
      groups.push_back(0);
    } else {
      ++groups.back();
    }
  }
  EXPECT_EQ(groups, (std::vector<int>{2, 3, 3, 5, 2, 1}));
}

TEST(Driver, RecordOf2999WarnsThenFillsUp) {
  Redirected h;
  h.file() = recordFile(numberedNames(2999));
  // One slot is left, 3000 - 2999 = 1, so the warning already stands above the first prompt. Once
  // "last.zip" fills slot 3000 the full-record notice follows at once, with no prompt for a slot
  // 3001.
  h.keys().snap().line("last.zip").snap();
  h.run();
  EXPECT_EQ(h.keys().pictures.at(0), picture(R"(
Quillbox, version 1.1

You have recorded 2999 files.  Maximum capacity is 3000.

Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.


WARNING: You have room for only 1 more filenames!
Enter filename #3000 (or <Enter> to continue):
)"));
  EXPECT_EQ(h.keys().pictures.at(1), picture(R"(
Quillbox, version 1.1

You have recorded 2999 files.  Maximum capacity is 3000.

Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.


WARNING: You have room for only 1 more filenames!
Enter filename #3000 (or <Enter> to continue): last.zip

Maximum file capacity (3000) has been reached.
See documentation for instructions.  Hit <Enter> to continue:
)"));
}

TEST(Driver, EmptyReplyAt3000LeavesTheCountAt2999) {
  // The empty reply at #3000 gives the slot back: the review lists the one
  // name typed, at 2999, and nothing at 3000.
  Redirected h;
  h.file() = recordFile(numberedNames(2998));
  // The first reply takes slot 2999 and the empty one at #3000 ends the entry. The next empty
  // reply answers the review question, where it counts as no and opens the fix dialogue.
  h.keys().line("last.zip").line("").snap().line("").snap();
  h.run();
  EXPECT_EQ(h.keys().pictures.at(0), picture(R"(
The filenames you just entered are:

2999 LAST.ZIP

Is everything correct? (y/N)
(M for more entries, Q to quit, L to relist)
)"));
  // Both ends of the range are 2999, which shows that the slot given back is not open to a fix.
  EXPECT_ROWS_AT(h.keys().pictures.at(1), 6, R"(
(M for more entries, Q to quit, L to relist)

Fix which entry? (2999-2999, or 0 for no change)
)");
}

TEST(Driver, FullRecordAtStartAsksForNoName) {
  Redirected h;
  h.file() = recordFile(numberedNames(3000));
  // The hint about listings and the filename prompt are both left out when the record is full.
  // Enter at the notice goes on to the listing question, as no name was typed that could be
  // reviewed.
  h.keys().snap().line("").snap();
  h.run();
  EXPECT_EQ(h.keys().pictures.at(0), picture(R"(
Quillbox, version 1.1

You have recorded 3000 files.  Maximum capacity is 3000.


Maximum file capacity (3000) has been reached.
See documentation for instructions.  Hit <Enter> to continue:
)"));
  EXPECT_EQ(h.keys().pictures.at(1), picture(R"(
Quillbox, version 1.1

You have recorded 3000 files.  Maximum capacity is 3000.


Maximum file capacity (3000) has been reached.
See documentation for instructions.  Hit <Enter> to continue:

View the contents of QBOX11.QBL? (y/N)
)"));
}

TEST(Driver, SessionWarningsAndFullSessionNotice) {
  Redirected h;
  h.file() = recordFile({});
  // The session limit is 200 names, and the warning starts when 200 - 195 = 5 are left. The snap
  // after this loop therefore catches the first warning, above the prompt for #196.
  for (int i = 1; i <= 195; ++i) h.keys().line("N" + std::to_string(i));
  h.keys().snap();
  for (int i = 196; i <= 200; ++i) h.keys().line("N" + std::to_string(i));
  h.keys().snap();
  h.run();
  EXPECT_ROWS_AT(h.keys().pictures.at(0), 21, R"(
Enter filename #195 (or <Enter> to continue): N195

WARNING: You may add only 5 more filenames for this session!
Enter filename #196 (or <Enter> to continue):
)");
  // The record holds 200 of 3000 names here, so it is the session limit and not the file limit
  // that stops the entry. By now the title has scrolled off and the warnings for slots 196 to 200
  // remain in view.
  EXPECT_SCREEN(h.screen(), R"(

WARNING: You may add only 5 more filenames for this session!
Enter filename #196 (or <Enter> to continue): N196

WARNING: You may add only 4 more filenames for this session!
Enter filename #197 (or <Enter> to continue): N197

WARNING: You may add only 3 more filenames for this session!
Enter filename #198 (or <Enter> to continue): N198

WARNING: You may add only 2 more filenames for this session!
Enter filename #199 (or <Enter> to continue): N199

WARNING: You may add only 1 more filenames for this session!
Enter filename #200 (or <Enter> to continue): N200

Maximum input capacity (200) has been reached.

Save the data you've entered,
and run the program again if you need to add more.

Hit <Enter> to continue:
Input past end of file in line 75 of module QBOX11   at address 1000:04B0
)");
}

TEST(Driver, TwelveCharactersAreAcceptedThirteenAskAgain) {
  Redirected h;
  h.file() = recordFile({});
  // The first reply has 8 + 1 + 3 = 12 characters and is accepted; the second has 13 and is
  // refused. The empty line after it answers the error message and is not taken as the empty reply
  // that ends the entry, so #2 is asked again.
  h.keys().line("abcdefgh.zip").line("abcdefghi.zip").line("").snap();
  h.run();
  EXPECT_EQ(h.keys().pictures.at(0), picture(R"(
Quillbox, version 1.1

You have recorded 0 files.  Maximum capacity is 3000.

Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.

Enter filename #1 (or <Enter> to continue): abcdefgh.zip
Enter filename #2 (or <Enter> to continue): abcdefghi.zip

ERROR: Too many characters in filename.  Hit <Enter>:

Enter filename #2 (or <Enter> to continue):
)"));
}

TEST(Driver, QuoteAndCtrlZAreRefusedLikeTooLongNames) {
  Redirected h;
  h.file() = recordFile({});
  // An empty line follows each refused reply to answer its error message. Neither refusal uses up
  // a slot: "ok" still goes into #1, and the prompt after it is for #2.
  h.keys().line("a\"b").line("").type("c").key(Key::typed(0x1A)).enter().line("").line("ok").snap();
  h.run();
  // The expected text is cut in two around the Ctrl+Z character because a raw string literal does
  // not process escapes such as \x1A.
  EXPECT_EQ(h.keys().pictures.at(0), picture(R"(
Quillbox, version 1.1

You have recorded 0 files.  Maximum capacity is 3000.

Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.

Enter filename #1 (or <Enter> to continue): a"b

ERROR: No quotes or Ctrl+Z in a filename.  Hit <Enter>:

Enter filename #1 (or <Enter> to continue): c)"
                                             "\x1A"
                                             R"(

ERROR: No quotes or Ctrl+Z in a filename.  Hit <Enter>:

Enter filename #1 (or <Enter> to continue): ok
Enter filename #2 (or <Enter> to continue):
)"));
}

TEST(Driver, RepliesAreStoredUpperCasedAndShortcutsAreNotNames) {
  Redirected h;
  h.file() = recordFile({});
  // A shortcut must be the whole reply, in upper or lower case: "gif.zip" is stored as a name
  // while "Gif" asks for a listing. The empty line then ends the entry, and the first "y" accepts
  // the review.
  h.keys().line("abc.zip").line("gif.zip").line("Gif").line("").line("y").line("y");
  h.run();
  // The extension goes into the command as it was typed; upper-casing applies to stored names.
  EXPECT_EQ(h.commands.commands, std::vector<Text>{"dir *.Gif/w"});
  EXPECT_EQ(h.file(), recordFile({"ABC.ZIP", "GIF.ZIP"}));
}

TEST(Driver, ShortcutShowsListingThenHintAndTheSameSlot) {
  Redirected h;
  // Slot 2996 takes "one", which leaves 3000 - 2996 = 4. The shortcut uses no slot, so the same
  // warning and the prompt for #2997 come again after the listing.
  h.file() = recordFile(numberedNames(2995));
  h.commands.output = {"", " Directory of /tmp", "", "A.ZIP  B.ZIP"};
  h.keys().line("one").line("zip").snap();
  h.run();
  EXPECT_EQ(h.commands.commands, std::vector<Text>{"dir *.zip/w"});
  EXPECT_EQ(h.keys().pictures.at(0), picture(R"(
Quillbox, version 1.1

You have recorded 2995 files.  Maximum capacity is 3000.

Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.


WARNING: You have room for only 5 more filenames!
Enter filename #2996 (or <Enter> to continue): one

WARNING: You have room for only 4 more filenames!
Enter filename #2997 (or <Enter> to continue): zip

 Directory of /tmp

A.ZIP  B.ZIP
Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.


WARNING: You have room for only 4 more filenames!
Enter filename #2997 (or <Enter> to continue):
)"));
}

TEST(Driver, InterpreterThatCannotStartEndsWithTheReport) {
  // DIR and the extension shortcuts start the interpreter from different places in the program, so
  // their reports differ in line and address.
  const std::pair<const char*, const char*> cases[] = {
      {"gif", "Illegal function call in line 57 of module QBOX11   at address 1000:0390"},
      {"DIR", "Illegal function call in line 58 of module QBOX11   at address 1000:03A0"}};
  for (const auto& [reply, line] : cases) {
    RunHarness h;
    h.file() = recordFile({"A.ZIP"});
    h.commands.startFailure = 5;
    h.keys().line("new.zip").line(reply).snap();
    h.run();
    // The reply is followed by a blank row and the report. The harness keeps its keys as a
    // terminal here, so the request for a key appears and one key wait is counted.
    EXPECT_ROWS_AT(test::screenPicture(h.screen()), 8,
                   "Enter filename #3 (or <Enter> to continue): " + std::string(reply) + "\n\n" +
                       line + "\n\nHit any key to return to system\n");
    EXPECT_EQ(h.tc.keys.keyWaits, 1);
    // "new.zip" had been accepted for slot 2, but names stay in memory until they are saved, so
    // the file still holds its one old name.
    EXPECT_EQ(h.file(), recordFile({"A.ZIP"}));
  }
}

TEST(Driver, BreakEndsWithBreakAfterThePartialReply) {
  RunHarness h;
  h.file() = recordFile(numberedNames(57));
  // Ctrl+C acts in the middle of a reply without waiting for Enter, so *Break* lands right behind
  // "abc". The "q" is there to answer the key wait that follows.
  h.keys().line("x.zip").type("abc").type("\x03").type("q");
  h.run();
  EXPECT_ROWS_AT(test::screenPicture(h.screen()), 8, R"(
Enter filename #59 (or <Enter> to continue): abc*Break*
Hit any key to return to system

)");
  EXPECT_EQ(h.tc.keys.keyWaits, 1);
  // The accepted "x.zip" is dropped together with the partial reply, and nothing is written.
  EXPECT_EQ(h.fs.commits, 0U);
}

TEST(Driver, RedirectedBreakAndReportSkipTheKeyWait) {
  Redirected h;
  h.file() = recordFile({});
  // The same break with redirected input: the row under *Break* stays empty and no key is waited
  // for, since nobody is there to press one.
  h.keys().type("ab\x03");
  h.run();
  EXPECT_EQ(h.screen().rowTrimmed(7), "Enter filename #1 (or <Enter> to continue): ab*Break*");
  EXPECT_EQ(h.screen().rowTrimmed(8), "");
  EXPECT_EQ(h.tc.keys.keyWaits, 0);
}

// ----- the load guard -----

constexpr const char* GuardScreen = R"(
Quillbox, version 1.1

Fatal error in data entry.  Hit <Enter>
)";

TEST(LoadGuard, BadFilesGiveTheNoticeEveryTime) {
  // Each row breaks one rule of the format. "shortCount" announces 3 names and holds 2. "lfOnly"
  // has the right content but bare line feeds for line ends. In "ctrlZBeforeLastName" the Ctrl+Z
  // ends the file after the first of two names. 3001 is one above the capacity.
  const std::pair<const char*, std::string> cases[] = {
      {"missing", ""},
      {"empty", std::string()},
      {"headerOnly", "\"Downloads\"\r\n"},
      {"shortCount", "\"D\"\r\n3\r\n\"A\"\r\n\"B\"\r\n"},
      {"lfOnly", "\"D\"\n2\n\"A\"\n\"B\"\n"},
      {"ctrlZBeforeLastName", "\"D\"\r\n2\r\n\"A\"\r\n\x1A\"B\"\r\n"},
      {"negativeCount", "\"D\"\r\n-1\r\n"},
      {"fractionCount", "\"D\"\r\n1.5\r\n\"A\"\r\n\"B\"\r\n"},
      {"countAbove3000", "\"D\"\r\n3001\r\n"},
      {"countWithoutDigits", "\"D\"\r\nabc\r\n\"A\"\r\n"},
      {"hexCount", "\"D\"\r\n&H2\r\n\"A\"\r\n\"B\"\r\n"},
  };
  for (const auto& [name, bytes] : cases) {
    Redirected h;
    // "missing" leaves the file unset, so the run starts without one; "empty" stores a file of
    // zero bytes. Both must give the same notice.
    if (std::string(name) != "missing") h.file() = bytes;
    // Each Enter at the notice tries the load again. The two pictures are equal because the notice
    // is drawn on a clear screen and does not pile up below the earlier one.
    h.keys().snap().enter().snap().enter();
    h.run();
    ASSERT_EQ(h.keys().pictures.size(), 2U) << name;
    EXPECT_EQ(h.keys().pictures[0], picture(GuardScreen)) << name;
    EXPECT_EQ(h.keys().pictures[1], picture(GuardScreen)) << name;
    // Nothing is changed by a failed load.
    if (std::string(name) != "missing") {
      EXPECT_EQ(h.file(), bytes) << name;
    }
  }
}

TEST(LoadGuard, NextEnterAfterTheFileAppearsLoadsIt) {
  Redirected h;
  // The first Enter retries while the file is still missing. The file is then put in place before
  // the second Enter, whose retry loads two names, and so the prompt asks for #3.
  h.keys().enter().then([&h] { h.file() = recordFile({"A.ZIP", "B.ZIP"}); }).enter().snap();
  h.run();
  EXPECT_EQ(h.keys().pictures.at(0), picture(R"(
Quillbox, version 1.1

You have recorded 2 files.  Maximum capacity is 3000.

Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.

Enter filename #3 (or <Enter> to continue):
)"));
}

TEST(LoadGuard, NothingOfAFailedAttemptSurvives) {
  // Three announced, two held: the notice; then a good file with fewer names.
  Redirected h;
  h.file() = "\"Old\"\r\n3\r\n\"X.ZIP\"\r\n\"Y.ZIP\"\r\n";
  // The good file is in place before the Enter that triggers the retry. It holds no names, so "a"
  // must land in slot 1. A leftover X.ZIP, Y.ZIP or "Old" header would show up in the saved file.
  h.keys().then([&h] { h.file() = recordFile({}, "New"); }).enter();
  h.keys().line("a").line("").line("y").line("y");
  h.run();
  EXPECT_EQ(h.file(), recordFile({"A"}, "New"));
}

TEST(LoadGuard, InputEndingAtTheGuardPromptEndsWithTheReport) {
  Redirected h;
  // There is neither a file nor any key, so the first read at the notice meets the end of input.
  h.run();
  EXPECT_SCREEN(h.screen(), R"(
Quillbox, version 1.1

Fatal error in data entry.  Hit <Enter>
Input past end of file in line 20 of module QBOX11   at address 1000:0140
)");
}

// One file that must load: the raw bytes, then the header and names expected from them. The
// expected count is the number of names.
struct LoadCase {
  const char* name;
  std::string bytes;
  Text header;
  std::vector<Text> names;
};

TEST(LoadGuard, FilesThatLoad) {
  const LoadCase cases[] = {
      {"zeroCount", "\"H\"\r\n0\r\n", "H", {}},
      {"countAtEndWithoutLineEnd", "\"H\"\r\n0", "H", {}},
      {"lastNameWithoutLineEnd", "\"H\"\r\n1\r\n\"A.ZIP\"", "H", {"A.ZIP"}},
      {"ctrlZAfterLastName", "\"H\"\r\n1\r\n\"A.ZIP\"\r\n\x1A garbage", "H", {"A.ZIP"}},
      {"ctrlZInsideLastName", "\"H\"\r\n1\r\n\"A.Z\x1AIP\"\r\n", "H", {"A.Z"}},
      {"extraLinesIgnored", "\"H\"\r\n1\r\n\"A\"\r\n\"B\"\r\n", "H", {"A"}},
      {"unquotedHeader", "Downloads\r\n1\r\nA.ZIP\r\n", "Downloads", {"A.ZIP"}},
      {"lowerCaseAndLongNames",
       "\"H\"\r\n2\r\n\"abc\"\r\n\"A-VERY-LONG-NAME.TEXT\"\r\n",
       "H",
       {"abc", "A-VERY-LONG-NAME.TEXT"}},
      {"commasAndBlanks", "\"H\"\r\n2\r\n\"a, b\"\r\n\"  x  \"\r\n", "H", {"a, b", "  x  "}},
      {"nulBytesDropped", std::string("H\r\n1\r\nA\0B\r\n", 11), "H", {"AB"}},
  };
  // Each file read into a fresh record and into one that held a longer
  // record before: a run attempt after a failed one reads the same.
  for (const LoadCase& c : cases) {
    for (const bool used : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (used ? ", into a used record" : ""));
      test::MemoryFileSystem fs;
      Record record;
      if (used) {
        fs.files[RecordFileName] = recordFile({"P", "Q", "R", "S", "T", "U"}, "Before");
        readRecord(fs, RecordFileName, record, &record.loaded);
      }
      fs.files[RecordFileName] = c.bytes;
      readRecord(fs, RecordFileName, record, &record.loaded);
      EXPECT_EQ(record.headerLine, c.header);
      ASSERT_EQ(record.recordCount, static_cast<float>(c.names.size()));
      for (std::size_t i = 0; i < c.names.size(); ++i) {
        EXPECT_EQ(record.list[static_cast<int>(i) + 1], c.names[i]);
      }
      EXPECT_EQ(record.loaded.info.size, c.bytes.size());
      EXPECT_EQ(record.loaded.hash, ContentHash::of(c.bytes));
    }
  }
}

}  // namespace
}  // namespace qb
