// The save in process, on the file system in memory: the merge of a record
// changed since the load, the way each file is written and what it keeps,
// the save without a journal, step numbers, leftovers, journals left by
// interrupted saves, and a crash at every step.
#include "record/recordsave.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "console/failure.h"
#include "console/report.h"
#include "console/steps.h"
#include "record/contenthash.h"
#include "record/currentread.h"
#include "record/format.h"
#include "record/journal.h"
#include "record/recordfile.h"
#include "support/rows.h"
#include "support/run_harness.h"

namespace qb::test {
namespace {

using Op = MemoryFileSystem::Operation;

Record recordOf(const std::vector<std::string>& names, const std::string& header = "Downloads") {
  Record r;
  r.headerLine = header;
  r.recordCount = static_cast<float>(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) r.list[static_cast<int>(i) + 1] = names[i];
  return r;
}

std::vector<std::string> namesOf(const Record& r) {
  std::vector<std::string> names;
  for (int i = 1; i <= slotOf(r.recordCount); ++i) names.push_back(r.list[i]);
  return names;
}

// The rows from the save question to the listing question.
std::string saveBand(const std::string& screen) {
  const auto from = screen.find("Save new data?");
  const auto to = screen.find("View the contents");
  if (from == std::string::npos || to == std::string::npos) return screen;
  return screen.substr(from, screen.find('\n', to) - from);
}

bool made(const MemoryFileSystem& fs, const std::string& name) {
  for (const Op& op : fs.log) {
    if (op.kind == Op::Kind::Create && op.path == name) return true;
  }
  return false;
}

const std::string Journal = ".qbox11.qbl.journal";

struct MergeCase {
  const char* name;
  std::function<void(RunHarness&)> meanwhile;  // while this run waits at the save question
  std::string after;
};

TEST(SaveMerge, ARecordChangedSinceTheLoadKeepsItsNamesAndGainsThisRunsOnce) {
  const MergeCase cases[] = {
      {"anotherRunSaved",
       [](RunHarness& h) {
         saveRecord(h.fs, recordOf({"LEFT1", "LEFT2", "OLD1", "OLD2"}));
       },
       recordFile({"LEFT1", "LEFT2", "OLD1", "OLD2", "RIGHT1"})},
      {"editedInPlace",
       [](RunHarness& h) {
         h.file() = recordFile({"NEW.TXT", "OLD1"}, "Edited");
       },
       recordFile({"LEFT1", "NEW.TXT", "OLD1", "RIGHT1"}, "Edited")},
      {"namesRemovedMeanwhile", [](RunHarness& h) { h.file() = recordFile({"OLD2"}); },
       recordFile({"LEFT1", "OLD2", "RIGHT1"})},
  };
  for (const MergeCase& c : cases) {
    RunHarness h;
    h.file() = recordFile({"OLD1", "OLD2"});
    // This run types RIGHT1 and LEFT1, which the other run may add too.
    h.keys().line("right1").line("left1").line("").line("y");
    h.keys().then([&] { c.meanwhile(h); }).line("y").snap().line("n");
    h.run();
    EXPECT_EQ(h.file(), c.after) << c.name;
    ASSERT_EQ(h.keys().pictures.size(), 1U) << c.name;
    EXPECT_EQ(saveBand(h.keys().pictures[0]),
              "Save new data? y\n"
              "qbox11.qbl was changed since it was loaded; its names were kept.\n"
              "\n"
              "View the contents of QBOX11.QBL? (y/N)")
        << c.name;
    // Without the other run's duplicates noticed: only this run's sorting showed any.
    EXPECT_EQ(h.keys().pictures[0].find("entered twice"), std::string::npos) << c.name;
  }
}

TEST(SaveMerge, AnUnchangedRecordIsSavedWithoutAWord) {
  RunHarness h;
  h.file() = recordFile({"OLD1", "OLD2"});
  h.keys().line("right1").line("").line("y").line("y").snap().line("n");
  h.run();
  EXPECT_EQ(h.file(), recordFile({"OLD1", "OLD2", "RIGHT1"}));
  EXPECT_EQ(saveBand(h.keys().pictures.at(0)),
            "Save new data? y\n\nView the contents of QBOX11.QBL? (y/N)");
}

TEST(SaveMerge, NamesThatWouldPass3000WriteNothing) {
  const std::pair<int, std::string> cases[] = {
      {2, "Not saved: qbox11.qbl was changed since it was loaded and 2 names do not fit."},
      {1, "Not saved: qbox11.qbl was changed since it was loaded and 1 name does not fit."},
  };
  for (const auto& [over, line] : cases) {
    RunHarness h;
    h.file() = recordFile(numberedNames(2990));
    const std::string other = recordFile(numberedNames(2995 + over));
    h.keys().line("a").line("b").line("c").line("d").line("e").line("").line("y");
    h.keys().then([&] { h.file() = other; }).line("y").snap().line("n");
    h.run();
    EXPECT_EQ(h.file(), other);
    EXPECT_EQ(saveBand(h.keys().pictures.at(0)),
              "Save new data? y\n" + line + "\n\nView the contents of QBOX11.QBL? (y/N)");
    EXPECT_EQ(h.fs.commits, 0U);
  }
}

TEST(SaveMerge, AChangedFileThatDoesNotReadIsNeverOverwritten) {
  const std::string cases[] = {"", "\"H\"\r\n3\r\n\"A\"\r\n\"B\"\r\n", "\"H\"\r\n"};
  for (const std::string& broken : cases) {
    RunHarness h;
    h.tc.keys.terminal = false;
    h.file() = recordFile({"OLD1"});
    h.keys().line("new").line("").line("y").then([&] { h.file() = broken; }).line("y");
    h.run();
    EXPECT_EQ(h.file(), broken);
    EXPECT_HAS_ROWS(
        screenPicture(h.screen()),
        "Save new data? y\n\n" + reportLine({FailureCode::InputPastEndOfFile, 370}) + "\n");
    EXPECT_EQ(h.fs.names(), std::vector<std::string>{RecordFileName});
  }
}

TEST(SaveMerge, AFileRemovedSinceTheLoadIsMadeAnew) {
  RunHarness h;
  h.file() = recordFile({"OLD1"});
  h.keys().line("new").line("").line("y").then([&] { h.fs.files.clear(); }).line("y").snap();
  h.keys().line("n");
  h.run();
  EXPECT_EQ(h.file(), recordFile({"NEW", "OLD1"}));
  EXPECT_EQ(saveBand(h.keys().pictures.at(0)),
            "Save new data? y\n\nView the contents of QBOX11.QBL? (y/N)");
}

// A link that was there at the load and leads to another file at the
// save: that file is the record now, and it is merged.
TEST(SaveMerge, ALinkThatLeadsElsewhereSinceTheLoadCountsAsAChangedRecord) {
  RunHarness h;
  h.fs.files["a.qbl"] = recordFile({"OLD1"});
  h.fs.files["b.qbl"] = recordFile({"OTHER"});
  h.fs.symlink("a.qbl", RecordFileName);
  h.keys().line("new").line("").line("y");
  h.keys().then([&] { h.fs.node(RecordFileName, false).target = "b.qbl"; }).line("y").line("n");
  h.run();
  EXPECT_EQ(h.fs.files["a.qbl"], recordFile({"OLD1"}));
  EXPECT_EQ(h.fs.files["b.qbl"], recordFile({"NEW", "OTHER"}));
}

struct WayCase {
  const char* name;
  std::function<void(MemoryFileSystem&)> arrange;  // the record holds Old
  bool inPlace;
  std::vector<std::string> names;  // in the folder after the save
};

TEST(SaveWays, EachFileIsWrittenTheWayThatKeepsWhatIdentifiesIt) {
  const std::string before = recordFile({"OLD.ZIP"});
  const WayCase cases[] = {
      {"plain", [](MemoryFileSystem&) {}, false, {RecordFileName}},
      {"hardLink",
       [](MemoryFileSystem& fs) { fs.link(RecordFileName, "other.qbl"); },
       true,
       {"other.qbl", RecordFileName}},
      {"anotherOwnersThroughGroupWrite",
       [](MemoryFileSystem& fs) {
         fs.node(RecordFileName).owner = 1234;
         fs.node(RecordFileName).mode = 0664;
       },
       true,
       {RecordFileName}},
      {"accessControlList",
       [](MemoryFileSystem& fs) {
         fs.node(RecordFileName).attributes.insert("system.posix_acl_access");
       },
       true,
       {RecordFileName}},
      {"symbolicLink",
       [&](MemoryFileSystem& fs) {
         fs.files.clear();
         fs.files["real.qbl"] = before;
         fs.symlink("real.qbl", RecordFileName);
       },
       true,
       {RecordFileName, "real.qbl"}},
      // Root gives the new file the old owner: nothing is lost by a rename.
      {"rootSavesAnotherUsersFile",
       [](MemoryFileSystem& fs) {
         fs.node(RecordFileName).owner = 1234;
         fs.node(RecordFileName).group = 4321;
         fs.user = 0;
         fs.group = 0;
       },
       false,
       {RecordFileName}},
  };
  for (const WayCase& c : cases) {
    MemoryFileSystem fs;
    fs.files[RecordFileName] = before;
    fs.node(RecordFileName).mode = 0664;
    c.arrange(fs);
    const FileInfo old = fs.infoOf(RecordFileName);
    const auto attributes = fs.node(RecordFileName).attributes;
    saveRecord(fs, recordOf({"NEW.ZIP", "OLD.ZIP"}));
    const FileInfo now = fs.infoOf(RecordFileName);
    EXPECT_EQ(fs.files[RecordFileName], recordFile({"NEW.ZIP", "OLD.ZIP"})) << c.name;
    EXPECT_EQ(now.inode == old.inode, c.inPlace) << c.name;
    EXPECT_EQ(made(fs, Journal), c.inPlace) << c.name;
    EXPECT_EQ(now.owner, old.owner) << c.name;
    EXPECT_EQ(now.group, old.group) << c.name;
    EXPECT_EQ(now.mode, old.mode) << c.name;
    EXPECT_EQ(now.links, old.links) << c.name;
    EXPECT_EQ(fs.node(RecordFileName).attributes, attributes) << c.name;
    EXPECT_EQ(fs.names(), c.names) << c.name;
    EXPECT_EQ(fs.pendingReplacements, 0U) << c.name;
  }
}

struct FallbackCase {
  const char* name;
  std::function<void(MemoryFileSystem&)> arrange;
};

TEST(SaveWays, WhereNoJournalCanBeMadeTheRecordIsWrittenInPlace) {
  const std::string before = recordFile(numberedNames(3000));  // some 45 kB
  const FallbackCase cases[] = {
      {"folderNotWritable", [](MemoryFileSystem& fs) { fs.folderWritable = false; }},
      {"folderRefusesNewFiles", [](MemoryFileSystem& fs) { fs.beginReplaceError = EACCES; }},
      {"noFreeInode", [](MemoryFileSystem& fs) { fs.inodeLimit = 1; }},
      // Room for the record's growth, not for a second copy.
      {"littleRoom", [&](MemoryFileSystem& fs) { fs.diskSize = before.size() + 20000; }},
      {"journalNameTaken", [](MemoryFileSystem& fs) { fs.files[Journal] = "not a journal"; }},
  };
  std::vector<std::string> names = numberedNames(2999, 2);
  names.insert(names.begin(), "A.ZIP");
  for (const FallbackCase& c : cases) {
    MemoryFileSystem fs;
    fs.files[RecordFileName] = before;
    fs.link(RecordFileName, "other.qbl");  // so that only in place keeps it
    c.arrange(fs);
    const std::vector<std::string> folder = fs.names();
    const auto inode = fs.infoOf(RecordFileName).inode;
    saveRecord(fs, recordOf(names));
    EXPECT_EQ(fs.files[RecordFileName], recordFile(names)) << c.name;
    EXPECT_EQ(fs.infoOf(RecordFileName).inode, inode) << c.name;
    EXPECT_EQ(fs.names(), folder) << c.name;
  }
}

struct StepCase {
  const char* name;
  std::function<void(MemoryFileSystem&)> arrange;
  std::string code;  // of the failure, empty when the save succeeds
  int step;
  bool recordIsNew;  // after one more load
};

TEST(SaveSteps, TheJournalWayFailsOnlyWhereTheRecordItselfDoes) {
  // Faults on the journal's file, or on the record's, found by name at
  // their opening.
  auto onFile = [](std::string name, Op::Kind kind, int error) {
    return [name, kind, error](MemoryFileSystem& fs) {
      auto id = std::make_shared<std::string>();
      if (name == RecordFileName) *id = "#" + std::to_string(fs.infoOf(RecordFileName).inode - 100);
      fs.fault = [&fs, name, kind, error, id](const Op& op) {
        if (op.kind == Op::Kind::Create && op.path == name) {
          *id = "#" + std::to_string(fs.infoOf(RecordFileName).inode - 100 + 1);
        }
        return op.kind == kind && op.path == *id ? error : 0;
      };
    };
  };
  const StepCase cases[] = {
      {"journalCannotBeMade", onFile(Journal, Op::Kind::Create, ENOSPC), "", 0, true},
      {"journalWriteFails", onFile(Journal, Op::Kind::Write, EIO), "", 0, true},
      {"journalSyncFails", onFile(Journal, Op::Kind::Sync, EIO), "", 0, true},
      // Putting the journal's content in place is step 390.
      {"noRoomInPlace", onFile(RecordFileName, Op::Kind::Reserve, ENOSPC), "Disk full", 390, false},
      {"writeInPlaceFails", onFile(RecordFileName, Op::Kind::Write, EIO), "Device I/O error", 390,
       true},
      {"syncInPlaceFails", onFile(RecordFileName, Op::Kind::Sync, EIO), "Device I/O error", 390,
       true},
      // The new record is durably in place: the rest is not a failed save.
      {"journalRemovalFails",
       [](MemoryFileSystem& fs) {
         fs.fault = [](const Op& op) {
           return op.kind == Op::Kind::Remove && op.path == Journal ? EIO : 0;
         };
       },
       "", 0, true},
  };
  const std::string before = recordFile(numberedNames(100));
  std::vector<std::string> names = numberedNames(100);
  names.push_back("Z.ZIP");
  for (const StepCase& c : cases) {
    MemoryFileSystem fs;
    fs.files[RecordFileName] = before;
    fs.link(RecordFileName, "other.qbl");
    c.arrange(fs);
    std::string code;
    int step = 0;
    try {
      saveRecord(fs, recordOf(names));
    } catch (const Failure& f) {
      code = failureMessage(f.code);
      step = f.step;
    }
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(step, c.step) << c.name;
    fs.fault = nullptr;
    // The next run's load completes an interrupted copy from the journal.
    Record next;
    readCurrentRecord(fs, RecordFileName, next, &next.loaded);
    EXPECT_EQ(fs.files[RecordFileName], c.recordIsNew ? recordFile(names) : before) << c.name;
    EXPECT_EQ(fs.names(), (std::vector<std::string>{"other.qbl", RecordFileName})) << c.name;
    EXPECT_FALSE(next.loaded.journalKept) << c.name;
  }
}

// The save writes its content at once; a failure must show the step it
// showed when the content went out 512 bytes a write, each at its pass's
// step.  For every place where the disk fills up, in contents around the
// buffer's size and names starting on either side of a pass's end, the
// one write gives the same step and the same bytes on the file as the
// writes one pass at a time.
TEST(SaveSteps, OneWriteFailsAtTheStepOfThePassThatMetTheFullDisk) {
  // The passes one at a time: each at its step, until one does not fit.
  const auto passByPass = [](const EncodedRecord& content, std::size_t room, std::string& file) {
    const std::string_view bytes = content.bytes;
    for (std::size_t offset = 0; offset < bytes.size(); offset += WriteBufferSize) {
      const std::size_t n = std::min(WriteBufferSize, bytes.size() - offset);
      if (n == WriteBufferSize) {
        enterStep(offset + n - 1 < content.namesStart ? steps::SaveOpen : steps::SaveNames);
      } else {
        enterStep(steps::SaveClose);
      }
      const std::size_t fits = room > offset ? std::min(n, room - offset) : 0;
      file.append(bytes.substr(offset, fits));
      if (fits < n) return false;
    }
    enterStep(steps::SaveClose);
    return true;
  };
  for (const std::size_t size : {0U, 1U, 511U, 512U, 513U, 1023U, 1024U, 1500U, 2049U}) {
    for (const std::size_t namesStart : {0U, 9U, 511U, 512U, 513U, 1100U}) {
      EncodedRecord content;
      for (std::size_t i = 0; i < size; ++i) content.bytes += static_cast<char>('a' + i % 26);
      content.namesStart = std::min(namesStart, size);
      for (std::size_t room = 0; room <= size; ++room) {
        std::string expectedFile;
        const bool expectedOk = passByPass(content, room, expectedFile);
        const int expectedStep = currentStep();
        std::string file;
        int calls = 0;
        enterStep(0);
        const IoStatus status = passOn(
            content, [&](std::uint64_t offset, std::string_view bytes, std::size_t& written) {
              ++calls;
              EXPECT_EQ(offset, 0U);
              written = std::min(bytes.size(), room);
              file.append(bytes.substr(0, written));
              return written < bytes.size() ? IoStatus::failed(FileOp::Write, ENOSPC)
                                            : IoStatus::success();
            });
        const std::string where = "size " + std::to_string(size) + ", names from " +
                                  std::to_string(namesStart) + ", room " + std::to_string(room);
        ASSERT_EQ(status.ok(), expectedOk) << where;
        ASSERT_EQ(currentStep(), expectedStep) << where;
        ASSERT_EQ(file, expectedFile) << where;
        ASSERT_EQ(calls, size == 0 ? 0 : 1) << where;
      }
    }
  }
}

// A save's new file held by a live writer (this test, through an open
// file of its own), and others whose writers are gone.
TEST(Leftovers, TheLoadRemovesOnlyWhatNoLiveSaveHolds) {
  for (const bool locks : {true, false}) {
    MemoryFileSystem fs;
    fs.files[RecordFileName] = recordFile({"A"});
    fs.files[".qbox11.qbl.dead1.tmp"] = "partial";
    fs.files[".qbox11.qbl.123.4.tmp"] = "partial";
    fs.files[".qbox11.qbl.live.tmp"] = "being written";
    fs.files["other.tmp"] = "keep";
    std::unique_ptr<OpenFile> writer;
    OpenOptions options;
    options.access = OpenOptions::Access::ReadWrite;
    ASSERT_TRUE(fs.open(".qbox11.qbl.live.tmp", options, writer).ok());
    ASSERT_TRUE(writer->tryLock(LockKind::Exclusive).ok());
    fs.locksSupported = locks;
    Record r;
    readCurrentRecord(fs, RecordFileName, r, &r.loaded);
    const std::vector<std::string> expected =
        locks ? std::vector<std::string>{".qbox11.qbl.live.tmp", "other.tmp", RecordFileName}
              : std::vector<std::string>{".qbox11.qbl.123.4.tmp", ".qbox11.qbl.dead1.tmp",
                                         ".qbox11.qbl.live.tmp", "other.tmp", RecordFileName};
    EXPECT_EQ(fs.names(), expected) << (locks ? "with locks" : "without locks");
  }
}

// A journal as a save writes it.
std::string journalFor(MemoryFileSystem& fs, const std::string& oldBytes,
                       const std::string& newBytes) {
  const std::string header =
      journalHeader(fs.infoOf(RecordFileName), oldBytes.size(), ContentHash::of(oldBytes),
                    newBytes.size(), ContentHash::of(newBytes));
  const std::string body = header + oldBytes + newBytes;
  return body + journalTrailer(ContentHash::of(body));
}

struct JournalCase {
  const char* name;
  // Sets the record and the journal; the record holds Old when it starts.
  std::function<void(MemoryFileSystem&, const std::string& oldBytes, const std::string& newBytes)>
      arrange;
  bool replayed;  // the record holds the new content, the journal is gone
  bool kept;      // the journal is left and the welcome screen says so
};

TEST(Journal, TheNextLoadSettlesAJournalItsWriterLeft) {
  const std::string oldBytes = recordFile(numberedNames(50));
  std::vector<std::string> names = numberedNames(50);
  names.insert(names.begin(), "A.ZIP");
  const std::string newBytes = recordFile(names);
  const JournalCase cases[] = {
      {"recordStillOld",
       [](MemoryFileSystem& fs, const std::string& o, const std::string& n) {
         fs.files[Journal] = journalFor(fs, o, n);
       },
       true, false},
      {"recordHalfWritten",
       [](MemoryFileSystem& fs, const std::string& o, const std::string& n) {
         fs.files[Journal] = journalFor(fs, o, n);
         fs.files[RecordFileName] = n.substr(0, 300) + o.substr(300);
       },
       true, false},
      {"recordAlreadyNew",
       [](MemoryFileSystem& fs, const std::string& o, const std::string& n) {
         fs.files[Journal] = journalFor(fs, o, n);
         fs.files[RecordFileName] = n;
       },
       true, false},
      {"journalCutShort",  // the record was never touched
       [](MemoryFileSystem& fs, const std::string& o, const std::string& n) {
         fs.files[Journal] = journalFor(fs, o, n).substr(0, 700);
       },
       false, false},
      {"journalHeaderCutShort",
       [](MemoryFileSystem& fs, const std::string&, const std::string&) {
         fs.files[Journal] = "QUILLBOX SAVE JOUR";
       },
       false, false},
      {"recordReplacedSince",
       [](MemoryFileSystem& fs, const std::string& o, const std::string& n) {
         fs.files[Journal] = journalFor(fs, o, n);
         fs.files.clear();
         fs.files[RecordFileName] = o;
         fs.files[Journal] = journalFor(fs, o, n).replace(40, 3, "999");
       },
       false, true},
      {"recordHoldsSomethingElse",
       [](MemoryFileSystem& fs, const std::string& o, const std::string& n) {
         fs.files[Journal] = journalFor(fs, o, n);
         fs.files[RecordFileName] = recordFile({"SOMETHING.ELSE"});
       },
       false, true},
      {"notAJournal",
       [](MemoryFileSystem& fs, const std::string&, const std::string&) {
         fs.files[Journal] = "my notes about the record\n";
       },
       false, true},
  };
  for (const JournalCase& c : cases) {
    RunHarness h;
    h.file() = oldBytes;
    c.arrange(h.fs, oldBytes, newBytes);
    const std::string recordBefore = h.file();
    h.keys().snap().line("").line("n");
    h.run();
    if (c.replayed) {
      EXPECT_EQ(h.file(), newBytes) << c.name;
    } else {
      EXPECT_EQ(h.file(), recordBefore) << c.name;
    }
    EXPECT_EQ(h.fs.exists(Journal), c.kept) << c.name;
    // The welcome counts the names of the record as it was then loaded.
    const std::string count = std::to_string(std::atoi(h.file().c_str() + h.file().find('\n') + 1));
    const std::string note =
        c.kept ? ".qbox11.qbl.journal was left by an unfinished save and kept as it is.\n" : "";
    EXPECT_EQ(h.keys().pictures.at(0),
              picture("\nQuillbox, version 1.1\n\nYou have recorded " + count +
                      " files.  Maximum capacity is 3000.\n" + note +
                      "\nEnter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, "
                      "STY, or ARC for a directory.\n\n"
                      "Enter filename #" +
                      std::to_string(std::stoi(count) + 1) + " (or <Enter> to continue):\n"))
        << c.name;
  }
}

TEST(Journal, ALoadWaitsForALiveSaveAndThenReadsItsRecord) {
  RunHarness h;
  const std::string oldBytes = recordFile({"OLD.ZIP"});
  const std::string newBytes = recordFile({"NEW.ZIP", "OLD.ZIP"});
  h.file() = oldBytes;
  h.fs.files[Journal] = journalFor(h.fs, oldBytes, newBytes);
  // The live save: it holds its journal and its record, and finishes
  // after the reader has waited a few times.
  std::unique_ptr<OpenFile> journal;
  std::unique_ptr<OpenFile> record;
  OpenOptions options;
  options.access = OpenOptions::Access::ReadWrite;
  ASSERT_TRUE(h.fs.open(Journal, options, journal).ok());
  ASSERT_TRUE(h.fs.open(RecordFileName, options, record).ok());
  ASSERT_TRUE(journal->tryLock(LockKind::Exclusive).ok());
  ASSERT_TRUE(record->tryLock(LockKind::Exclusive).ok());
  h.fs.onPause = [&] {
    if (h.fs.pauses != 3) return;
    h.file() = newBytes;
    h.fs.remove(Journal);
    journal.reset();
    record.reset();
  };
  h.keys().snap().line("").line("n");
  h.run();
  EXPECT_GE(h.fs.pauses, 3U);
  EXPECT_ROWS_AT(h.keys().pictures.at(0), 3,
                 "You have recorded 2 files.  Maximum capacity is 3000.\n");
  EXPECT_EQ(h.fs.names(), std::vector<std::string>{RecordFileName});
}

TEST(Journal, TheListingSettlesAJournalLeftSinceTheLoad) {
  RunHarness h;
  h.tc.keys.terminal = false;
  const std::string oldBytes = recordFile({"OLD.ZIP"});
  const std::string newBytes = recordFile({"NEW.ZIP", "OLD.ZIP"});
  h.file() = oldBytes;
  // Another run's save was cut short while this run waited at the
  // listing question.
  h.keys().line("").then([&] { h.fs.files[Journal] = journalFor(h.fs, oldBytes, newBytes); });
  h.keys().line("y").line("").snap().line("");
  h.run();
  EXPECT_EQ(h.file(), newBytes);
  const std::string page = h.keys().pictures.at(0);
  EXPECT_ROWS_AT(page, 2, "\n\n1   NEW.ZIP\n2   OLD.ZIP\n\n");
  EXPECT_EQ(h.fs.names(), std::vector<std::string>{RecordFileName});
}

// Cut short at each change a save makes, as by a kill or by a power loss
// (with the files' bytes lost or written back):
// the next run sees the old record or the new one, whole, and leaves no
// journal or temporary file behind.
TEST(Crash, AtEveryStepTheNextRunSeesTheOldOrTheNewRecordWhole) {
  const std::vector<std::string> oldNames = numberedNames(300);
  std::vector<std::string> newNames = oldNames;
  newNames.insert(newNames.begin(), "A.ZIP");
  for (const bool linked : {false, true}) {
    using Crash = MemoryFileSystem::Crash;
    for (const Crash crash : {Crash::Kill, Crash::PowerLoss, Crash::PowerLossAfterWriteBack}) {
      const char* way = linked ? "journal" : "rename";
      const char* how = crash == Crash::Kill        ? "kill"
                        : crash == Crash::PowerLoss ? "power loss"
                                                    : "power loss after write-back";
      auto arrange = [&](MemoryFileSystem& fs) {
        fs.files[RecordFileName] = recordFile(oldNames);
        if (linked) fs.link(RecordFileName, "other.qbl");
      };
      std::size_t changes = 0;
      {
        MemoryFileSystem fs;
        arrange(fs);
        saveRecord(fs, recordOf(newNames));
        changes = fs.changes;
      }
      int sawOld = 0;
      int sawNew = 0;
      for (std::size_t k = 1; k <= changes; ++k) {
        MemoryFileSystem fs;
        arrange(fs);
        fs.crashAt = k;
        try {
          saveRecord(fs, recordOf(newNames));
        } catch (const Failure&) {
        }
        ASSERT_TRUE(fs.crashed()) << way << ", " << how << " at " << k;
        fs.restart(crash);
        Record next;
        try {
          readCurrentRecord(fs, RecordFileName, next, &next.loaded);
        } catch (const Failure& f) {
          ADD_FAILURE() << way << ", " << how << " at " << k
                        << ": the next load failed: " << failureMessage(f.code);
          continue;
        }
        const std::vector<std::string> seen = namesOf(next);
        if (seen == oldNames) {
          ++sawOld;
        } else {
          EXPECT_EQ(seen, newNames) << way << ", " << how << " at " << k;
          ++sawNew;
        }
        const std::vector<std::string> expected =
            linked ? std::vector<std::string>{"other.qbl", RecordFileName}
                   : std::vector<std::string>{RecordFileName};
        EXPECT_EQ(fs.names(), expected) << way << ", " << how << " at " << k;
        if (linked) {
          EXPECT_EQ(fs.files["other.qbl"], fs.files[RecordFileName]) << way << ", " << how;
        }
      }
      std::printf("%s, %s at each of %zu changes: old record %d, new record %d\n", way, how,
                  changes, sawOld, sawNew);
      EXPECT_GT(sawOld, 0) << way << ", " << how;
      // A renamed record survives a power loss only once its folder is
      // synced, the last change; a kill after the rename leaves it.
      if (linked || crash == Crash::Kill) {
        EXPECT_GT(sawNew, 0) << way << ", " << how;
      }
    }
  }
}

}  // namespace
}  // namespace qb::test
