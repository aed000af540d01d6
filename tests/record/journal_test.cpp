// Journals found beside the record, on the file system in memory: what a
// reader does with each (completes the record from it, removes it, or
// leaves it and says so), whom it trusts, the permissions of the journals
// a save writes, and the waits for other processes' locks.
#include <gtest/gtest.h>

#include <cerrno>

#include "console/report.h"
#include "fakes/journals.h"
#include "record/contenthash.h"
#include "record/format.h"
#include "record/journalformat.h"
#include "record/leftovers.h"
#include "record/recordfile.h"
#include "support/rows.h"
#include "support/run_harness.h"

namespace qb::test {
namespace {

using Op = MemoryFileSystem::Operation;

constexpr unsigned Alice = 1000;  // the saver unless a case says otherwise
constexpr unsigned Bob = 1001;
constexpr unsigned Share = 2000;  // a group of both
const std::string Planted = ".qbox11.qbl.x1.journal";
const std::string Legacy = ".qbox11.qbl.journal";

Record recordOf(const std::vector<std::string>& names) {
  Record r;
  r.headerLine = "Downloads";
  r.recordCount = static_cast<float>(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) r.list[static_cast<int>(i) + 1] = names[i];
  return r;
}

// Bob, and the group both belong to, in the file system's database.
void addBob(MemoryFileSystem& fs) {
  fs.userNames[Bob] = "bob";
  fs.groupsOf[Bob] = {Bob, Share};
  fs.groupsOf[Alice] = {Alice, Share};
  fs.groups = {Share};
}

// A journal at `name` for the file `recordName` leads to, from what it
// holds now to `newBytes`, owned by `owner` with `mode`.
void plant(MemoryFileSystem& fs, const std::string& name, const std::string& newBytes,
           unsigned owner = Alice, unsigned mode = 0600,
           const std::string& recordName = RecordFileName, int format = 2) {
  fs.files[name] = journalFor(fs.infoOf(recordName), fs.files[recordName], newBytes, format);
  fs.node(name).owner = owner;
  fs.node(name).group = owner;
  fs.node(name).mode = mode;
}

// The welcome screen of a run that found `line` to say about journals.
std::string welcome(int names, const std::string& line) {
  return picture("\nQuillbox, version 1.1\n\nYou have recorded " + std::to_string(names) +
                 " files.  Maximum capacity is 3000.\n" + (line.empty() ? "" : line + "\n") +
                 "\nEnter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.\n\n"
                 "Enter filename #" +
                 std::to_string(names + 1) + " (or <Enter> to continue):\n");
}

const std::string Old = recordFile(numberedNames(50));
const std::string New = recordFile([] {
  std::vector<std::string> names = numberedNames(50);
  names.insert(names.begin(), "A.ZIP");
  return names;
}());
// A new content shorter than the old one: the record is cut at the end.
const std::string Shorter = recordFile(numberedNames(20));

struct FoundCase {
  const char* name;
  // Sets the record (Old to begin with) and what lies beside it; returns
  // what the record must hold after the load.
  std::function<std::string(MemoryFileSystem&)> arrange;
  bool journalStays;
  std::string line;  // on the welcome screen
};

// The decision table of a reader that finds a journal of its own user.
TEST(JournalFound, TheLoadSettlesEachJournalByWhatItAndTheRecordHold) {
  const FoundCase cases[] = {
      {"recordStillOld",
       [](MemoryFileSystem& fs) {
         plant(fs, Planted, New);
         return New;
       },
       false, ""},
      {"recordStillOldFormat1",
       [](MemoryFileSystem& fs) {
         plant(fs, Legacy, New, Alice, 0600, RecordFileName, 1);
         return New;
       },
       false, ""},
      {"recordHalfWritten",
       [](MemoryFileSystem& fs) {
         plant(fs, Planted, New);
         fs.files[RecordFileName] = New.substr(0, 300) + Old.substr(300);
         return New;
       },
       false, ""},
      {"recordGrownByTheReservation",
       [](MemoryFileSystem& fs) {
         plant(fs, Planted, New);
         fs.files[RecordFileName] = Old + std::string(New.size() - Old.size(), '\0');
         return New;
       },
       false, ""},
      {"shorterRecordNotYetCut",
       [](MemoryFileSystem& fs) {
         plant(fs, Planted, Shorter);
         fs.files[RecordFileName] = Shorter + Old.substr(Shorter.size());
         return Shorter;
       },
       false, ""},
      {"shorterRecordNotYetCutFormat1",
       [](MemoryFileSystem& fs) {
         plant(fs, Legacy, Shorter, Alice, 0600, RecordFileName, 1);
         fs.files[RecordFileName] = Shorter + Old.substr(Shorter.size());
         return Shorter;
       },
       false, ""},
      {"shorterRecordWithAChangedTail",  // past the new length only the old bytes
       [](MemoryFileSystem& fs) {
         plant(fs, Planted, Shorter);
         std::string tail = Old.substr(Shorter.size());
         tail[tail.size() - 5] = 'X';
         fs.files[RecordFileName] = Shorter + tail;
         return fs.files[RecordFileName];
       },
       false, ""},
      {"format1RecordCutBetweenTheLengths",  // no save leaves that: stale
       [](MemoryFileSystem& fs) {
         fs.files[RecordFileName] = Old + "\"UNCOUNTED.ZIP\"\r\n";
         plant(fs, Legacy, Shorter, Alice, 0600, RecordFileName, 1);
         fs.files[RecordFileName] = Old;
         return Old;
       },
       false, ""},
      {"recordAlreadyNew",
       [](MemoryFileSystem& fs) {
         plant(fs, Planted, New);
         fs.files[RecordFileName] = New;
         return New;
       },
       false, ""},
      {"journalCutShort",  // the record was never written from it
       [](MemoryFileSystem& fs) {
         plant(fs, Planted, New);
         fs.files[Planted].resize(700);
         return Old;
       },
       false, ""},
      {"journalHeaderCutShort",
       [](MemoryFileSystem& fs) {
         fs.files[Planted] = "QUILLBOX SAVE JOUR";
         return Old;
       },
       false, ""},
      {"trailerChecksumWrong",
       [](MemoryFileSystem& fs) {
         plant(fs, Planted, New);
         std::string& bytes = fs.files[Planted];
         bytes.replace(bytes.size() - 17, 16, std::string(16, '0'));
         return Old;
       },
       false, ""},
      {"stale",  // the record was saved again since
       [](MemoryFileSystem& fs) {
         plant(fs, Planted, New);
         fs.files[RecordFileName] = recordFile({"SOMETHING.ELSE"});
         return recordFile({"SOMETHING.ELSE"});
       },
       false, ""},
      {"ofAnotherFile",
       [](MemoryFileSystem& fs) {
         fs.files["earlier.qbl"] = Old;
         plant(fs, Planted, New, Alice, 0600, "earlier.qbl");
         return Old;
       },
       true, "Not used: .qbox11.qbl.x1.journal of alice."},
      {"longerThanItSays",
       [](MemoryFileSystem& fs) {
         plant(fs, Planted, New);
         fs.files[Planted] += "more";
         return Old;
       },
       true, "Not used: .qbox11.qbl.x1.journal of alice."},
      {"notAJournal",
       [](MemoryFileSystem& fs) {
         fs.files[Planted] = "my notes about the record\n";
         fs.files[".qbox11.qbl.y.journal"] = "more notes\n";
         return Old;
       },
       true, "Not used: .qbox11.qbl.x1.journal of alice, and 1 more."},
      {"aFifoAtAJournalsName",
       [](MemoryFileSystem& fs) {
         fs.makeSpecial(Planted);
         return Old;
       },
       true, "Not used: .qbox11.qbl.x1.journal of alice."},
  };
  for (const FoundCase& c : cases) {
    RunHarness h;
    h.file() = Old;
    const std::string expected = c.arrange(h.fs);
    h.keys().snap().line("").line("n");
    h.run();
    EXPECT_EQ(h.file(), expected) << c.name;
    EXPECT_EQ(!lookBeside(h.fs, RecordFileName).journals.empty(), c.journalStays) << c.name;
    const int count = std::atoi(expected.c_str() + expected.find('\n') + 1);
    EXPECT_EQ(h.keys().pictures.at(0), welcome(count, c.line)) << c.name;
  }
}

struct TrustCase {
  const char* name;
  // Sets users, folder, record (Old) and the journal Planted, which takes
  // the record to New.
  std::function<void(MemoryFileSystem&)> arrange;
  bool used;
  std::string line;
};

// Every journal that someone other than the record's writers could have
// written is left as it is, unwaited for, and named on the welcome
// screen; journals of the record's writers complete it.
TEST(JournalTrust, AJournalIsUsedOnlyWhenItsWritersCouldHaveWrittenTheRecord) {
  const std::string bobs = "Not used: .qbox11.qbl.x1.journal of bob.";
  const TrustCase cases[] = {
      // Attacks.
      {"bobsJournalInAStickyFolder",
       [](MemoryFileSystem& fs) {
         fs.folder().owner = 0;
         fs.folder().mode = 01777;
         plant(fs, Planted, recordFile({"BOB.WAS.HERE"}), Bob, 0644);
       },
       false, bobs},
      {"throughALinkToAlicesFile",
       [](MemoryFileSystem& fs) {
         fs.folder().owner = Bob;
         fs.files.clear();
         fs.files["notes.qbl"] = Old;
         fs.symlink("notes.qbl", RecordFileName);
         plant(fs, Planted, New, Bob, 0644, "notes.qbl");
       },
       false, bobs},
      {"throughALinkToARootFile",
       [](MemoryFileSystem& fs) {
         fs.user = 0;
         fs.group = 0;
         fs.folder().owner = Bob;
         fs.files.clear();
         fs.files["rootfile"] = Old;
         fs.node("rootfile").owner = 0;
         fs.node("rootfile").group = 0;
         fs.symlink("rootfile", RecordFileName);
         plant(fs, Planted, New, Bob, 0644, "rootfile");
       },
       false, bobs},
      {"aliceJournalThatHerGroupMayWrite",
       [](MemoryFileSystem& fs) {
         plant(fs, Planted, New, Alice, 0660);
         fs.node(Planted).group = Share;
       },
       false, "Not used: .qbox11.qbl.x1.journal of alice."},
      {"aGroupMemberWhoMayNotWriteTheRecord",
       [](MemoryFileSystem& fs) {
         fs.node(RecordFileName).group = Share;
         fs.node(RecordFileName).mode = 0644;
         plant(fs, Planted, New, Bob, 0644);
       },
       false, bobs},
      {"aGroupMemberOfARecordWithAnAccessList",
       [](MemoryFileSystem& fs) {
         fs.node(RecordFileName).group = Share;
         fs.node(RecordFileName).mode = 0664;
         fs.node(RecordFileName).attributes.insert("system.posix_acl_access");
         plant(fs, Planted, New, Bob, 0644);
       },
       false, bobs},
      {"anOwnerUnknownToTheDatabase",
       [](MemoryFileSystem& fs) {
         fs.node(RecordFileName).group = Share;
         fs.node(RecordFileName).mode = 0664;
         plant(fs, Planted, New, 4242, 0644);
       },
       false, "Not used: .qbox11.qbl.x1.journal of user 4242."},
      {"aJournalWithASecondLink",
       [](MemoryFileSystem& fs) {
         plant(fs, Planted, New);
         fs.link(Planted, "mine.txt");
       },
       false, "Not used: .qbox11.qbl.x1.journal of alice."},
      // What completes the record.
      {"alicesOwn", [](MemoryFileSystem& fs) { plant(fs, Planted, New); }, true, ""},
      {"aGroupMemberWhoMayWriteTheRecord",
       [](MemoryFileSystem& fs) {
         fs.node(RecordFileName).group = Share;
         fs.node(RecordFileName).mode = 0664;
         plant(fs, Planted, New, Bob, 0644);
       },
       true, ""},
      {"roots", [](MemoryFileSystem& fs) { plant(fs, Planted, New, 0, 0644); }, true, ""},
      {"theOwnersOfARecordWithAnAccessList",
       [](MemoryFileSystem& fs) {
         fs.node(RecordFileName).attributes.insert("system.posix_acl_access");
         plant(fs, Planted, New);
       },
       true, ""},
  };
  for (const TrustCase& c : cases) {
    RunHarness h;
    addBob(h.fs);
    h.file() = Old;
    c.arrange(h.fs);
    const std::string record = h.file();
    const std::string journal = h.fs.files[Planted];
    h.keys().snap().line("").line("n");
    h.run();
    EXPECT_EQ(h.file(), c.used ? New : record) << c.name;
    // An unused journal is not touched; a used one is gone.
    EXPECT_EQ(h.fs.files.contains(Planted) && h.fs.files[Planted] == journal, !c.used) << c.name;
    EXPECT_EQ(h.fs.pauses, 0U) << c.name;
    EXPECT_EQ(h.keys().pictures.at(0), welcome(c.used ? 51 : 50, c.line)) << c.name;
  }
}

// A locked journal that is not used is not waited for, at the load, the
// listing's reading or the save.
TEST(JournalTrust, AnUntrustedLockedJournalCostsNoWait) {
  RunHarness h;
  addBob(h.fs);
  h.fs.folder().owner = 0;
  h.fs.folder().mode = 01777;
  h.file() = Old;
  h.fs.files[Planted] = "junk";
  h.fs.node(Planted).owner = Bob;
  std::unique_ptr<OpenFile> held;
  OpenOptions options;
  const unsigned saver = h.fs.user;
  h.fs.user = Bob;
  ASSERT_TRUE(h.fs.open(Planted, options, held).ok());
  ASSERT_TRUE(held->tryLock(LockKind::Exclusive).ok());
  h.fs.user = saver;
  h.tc.keys.terminal = false;
  h.keys().line("new.zip").line("").line("y").line("y").line("y").line("").line("");
  h.run();
  EXPECT_EQ(h.fs.pauses, 0U);
  EXPECT_NE(h.file().find("\"NEW.ZIP\""), std::string::npos);
  EXPECT_EQ(h.fs.files[Planted], "junk");
}

// In a sticky folder another user's journal cannot be removed once its
// record holds the new content: it is left without a word, and the next
// saves, each with a journal of its own, go on.
TEST(JournalTrust, AJournalThatCannotBeRemovedNeverBlocksASave) {
  RunHarness h;
  addBob(h.fs);
  h.fs.folder().owner = 0;
  h.fs.folder().mode = 01777;
  h.file() = Old;
  h.fs.node(RecordFileName).group = Share;
  h.fs.node(RecordFileName).mode = 0664;
  h.fs.link(RecordFileName, "other.qbl");  // saved through a journal
  plant(h.fs, Planted, New, Bob, 0644);
  h.fs.files[RecordFileName] = New;  // bob's save got as far as the record
  h.keys().snap().line("second.zip").line("").line("y").line("y").line("n");
  h.run();
  EXPECT_EQ(h.keys().pictures.at(0), welcome(51, ""));
  std::vector<std::string> names = numberedNames(50);
  names.insert(names.begin(), "A.ZIP");
  names.push_back("SECOND.ZIP");
  EXPECT_EQ(h.file(), recordFile(names));
  // Stale now, and still not removable: the next load says nothing of it.
  EXPECT_EQ(lookBeside(h.fs, RecordFileName).journals, std::vector<std::string>{Planted});
  Record next;
  readRecord(h.fs, RecordFileName, next, &next.loaded);
  EXPECT_EQ(next.loaded.unused.count, 0);
  EXPECT_EQ(h.file(), recordFile(names));
}

struct ModeCase {
  const char* name;
  std::function<void(MemoryFileSystem&)> arrange;  // of the record and folder
  unsigned group;                                  // of the journal the save writes
  unsigned mode;
};

// The journal a save writes may be read by no one who may not read the
// record, and written by no one but its owner.
TEST(JournalModes, AJournalShowsTheRecordToNoOneWhoMayNotReadIt) {
  const ModeCase cases[] = {
      {"privateRecordInASetgidFolderOfAGroup",
       [](MemoryFileSystem& fs) {
         fs.folder().group = Share;
         fs.folder().mode = 02775;
         fs.node(RecordFileName).mode = 0640;
       },
       Alice, 0640},
      {"readableByAll", [](MemoryFileSystem& fs) { fs.node(RecordFileName).mode = 0644; }, Alice,
       0644},
      {"ownerOnly", [](MemoryFileSystem& fs) { fs.node(RecordFileName).mode = 0600; }, Alice, 0600},
      {"sharedWithAGroupOfTheSaver",
       [](MemoryFileSystem& fs) {
         fs.node(RecordFileName).group = Share;
         fs.node(RecordFileName).mode = 0660;
       },
       Share, 0640},
      {"anotherOwnersThroughGroupWrite",
       [](MemoryFileSystem& fs) {
         fs.node(RecordFileName).owner = Bob;
         fs.node(RecordFileName).group = Share;
         fs.node(RecordFileName).mode = 0664;
       },
       Share, 0644},
      {"aGroupTheSaverIsNotIn",
       [](MemoryFileSystem& fs) {
         fs.node(RecordFileName).group = 3000;
         fs.node(RecordFileName).mode = 0640;
       },
       Alice, 0600},
      {"anAccessList",
       [](MemoryFileSystem& fs) {
         fs.node(RecordFileName).attributes.insert("system.posix_acl_access");
       },
       Alice, 0600},
  };
  for (const ModeCase& c : cases) {
    MemoryFileSystem fs;
    addBob(fs);
    fs.files[RecordFileName] = Old;
    fs.link(RecordFileName, "other.qbl");
    c.arrange(fs);
    // The journal as it is when it is made durable.
    std::optional<FileInfo> journal;
    fs.beforeOperation = [&](const Op& op) {
      if (op.kind != Op::Kind::Sync) return;
      for (const std::string& path : lookBeside(fs, RecordFileName).journals) {
        journal = fs.infoOf(path);
      }
    };
    saveRecord(fs, recordOf({"A.ZIP"}));
    fs.beforeOperation = nullptr;
    ASSERT_TRUE(journal.has_value()) << c.name << ": no journal was written";
    EXPECT_EQ(journal->owner, Alice) << c.name;
    EXPECT_EQ(journal->group, c.group) << c.name;
    EXPECT_EQ(journal->mode, c.mode) << c.name;
    EXPECT_EQ(fs.files[RecordFileName], recordFile({"A.ZIP"})) << c.name;
  }
}

// A root run in a sticky folder removes only its own leftovers.
TEST(Leftovers, ARunRemovesOnlyItsOwnUsersLeftovers) {
  for (const unsigned saver : {Alice, 0U}) {
    MemoryFileSystem fs;
    addBob(fs);
    fs.user = saver;
    fs.group = saver;
    fs.folder().owner = 0;
    fs.folder().mode = 01777;
    fs.files[RecordFileName] = Old;
    fs.files[".qbox11.qbl.mynotes.tmp"] = "bob's notes";
    fs.node(".qbox11.qbl.mynotes.tmp").owner = Bob;
    fs.files[".qbox11.qbl.dead.tmp"] = "a dead save's";
    fs.node(".qbox11.qbl.dead.tmp").owner = saver;
    fs.files[".qbox11.qbl.linked.tmp"] = "two names";
    fs.node(".qbox11.qbl.linked.tmp").owner = saver;
    fs.link(".qbox11.qbl.linked.tmp", "keep.txt");
    Record r;
    readRecord(fs, RecordFileName, r, &r.loaded);
    EXPECT_EQ(fs.names(),
              (std::vector<std::string>{".qbox11.qbl.linked.tmp", ".qbox11.qbl.mynotes.tmp",
                                        "keep.txt", RecordFileName}))
        << "saver " << saver;
  }
}

struct BusyCase {
  const char* name;
  bool recordLock;    // else the folder's save lock
  bool terminal;      // keys from a terminal
  std::string reply;  // to the question
  std::string band;   // the rows from the save question on
  bool saved;
};

// Another program holds the save lock or the record's lock past the
// deadline: a terminal run asks, and tries again as often as it is told;
// a script's run fails as before.
TEST(SaveBusy, ALockHeldPastTheDeadlineIsToldAndCanBeTriedAgain) {
  const std::string question =
      "qbox11.qbl is in use by another program.  Hit <Enter> to try again, or Q to give\n up:";
  const std::string failed = reportLine({FailureCode::PermissionDenied, 370});
  const BusyCase cases[] = {
      {"saveLockThenReleased", false, true, "",
       "Save new data? y\n\n" + question + "\n\nView the contents of QBOX11.QBL? (y/N)", true},
      {"recordLockThenReleased", true, true, "",
       "Save new data? y\n\n" + question + "\n\nView the contents of QBOX11.QBL? (y/N)", true},
      {"givenUp", true, true, "q", "Save new data? y\n\n" + question + " q\n\n" + failed, false},
      {"redirected", false, false, "", "Save new data? y\n\n" + failed, false},
  };
  for (const BusyCase& c : cases) {
    RunHarness h;
    h.tc.keys.terminal = c.terminal;
    h.file() = Old;
    std::unique_ptr<OpenFile> held;
    const IoStatus opened =
        c.recordLock ? h.fs.open(RecordFileName, OpenOptions{}, held) : h.fs.openFolder(".", held);
    ASSERT_TRUE(opened.ok());
    h.keys().line("new.zip").line("").line("y").then([&] {
      ASSERT_TRUE(held->tryLock(c.recordLock ? LockKind::Shared : LockKind::Exclusive).ok());
    });
    h.keys().line("y");
    if (c.terminal) h.keys().then([&] { held.reset(); }).type(c.reply).enter();
    h.keys().snap().line("n").line("");
    h.run();
    const std::string seen =
        h.keys().pictures.empty() ? screenPicture(h.screen()) : h.keys().pictures.at(0);
    EXPECT_HAS_ROWS(seen, c.band) << c.name;
    EXPECT_EQ(h.file().find("\"NEW.ZIP\"") != std::string::npos, c.saved) << c.name;
    // The attempt waited some 5 seconds, in pauses of 10 ms.
    EXPECT_GE(h.fs.pauses, 500U) << c.name;
    EXPECT_LE(h.fs.pauses, 502U) << c.name;
  }
}

}  // namespace
}  // namespace qb::test
