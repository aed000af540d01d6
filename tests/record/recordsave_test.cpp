// The save in process, on the file system in memory: the merge of a record
// changed since the load, the way each file is written and what it keeps,
// the save without a journal, what each failure means, step numbers,
// leftovers, and a crash at every step.  Journals found by readers are in
// journal_test.cpp.
#include "record/recordsave.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "console/failure.h"
#include "console/report.h"
#include "console/steps.h"
#include "record/format.h"
#include "record/leftovers.h"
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

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool madeJournal(const MemoryFileSystem& fs) {
  for (const Op& op : fs.log) {
    if (op.kind == Op::Kind::Create && endsWith(op.path, ".journal")) return true;
  }
  return false;
}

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
    EXPECT_EQ(madeJournal(fs), c.inPlace) << c.name;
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

struct FailureCase {
  const char* name;
  Op::Kind kind;   // the operation that fails
  std::string on;  // on the journal, the record or the folder
  int error;
  std::string code;  // of the failure, empty when the save succeeds
  int step;
  bool recordIsNew;   // after the save
  bool journalStays;  // after the save
};

// What each failure on the way of the journal means: want of room, inodes
// or permission takes the way without one; any other error before the
// journal is durable fails at 370 with nothing written; after that the
// save is committed, reported at its step, and the next load completes it.
TEST(SaveFailures, EachFailureOnTheJournalWayMeansWhatItSays) {
  const FailureCase cases[] = {
      {"journalCannotBeMadeNoRoom", Op::Kind::Create, "journal", ENOSPC, "", 0, true, false},
      {"journalCannotBeMadeNoPermission", Op::Kind::Create, "journal", EACCES, "", 0, true, false},
      {"journalFillsTheDisk", Op::Kind::Write, "journal", ENOSPC, "", 0, true, false},
      {"journalOverQuota", Op::Kind::Write, "journal", EDQUOT, "", 0, true, false},
      {"journalCannotBeMadeIoError", Op::Kind::Create, "journal", EIO, "Device I/O error", 370,
       false, false},
      {"journalWriteIoError", Op::Kind::Write, "journal", EIO, "Device I/O error", 370, false,
       false},
      {"journalSyncIoError", Op::Kind::Sync, "journal", EIO, "Device I/O error", 370, false, false},
      {"folderSyncIoError", Op::Kind::SyncFolder, "folder", EIO, "Device I/O error", 370, false,
       false},
      // Committed: the journal stays for the next reader.
      {"noRoomInPlace", Op::Kind::Reserve, "record", ENOSPC, "Disk full", 390, false, true},
      {"writeInPlaceIoError", Op::Kind::Write, "record", EIO, "Device I/O error", 390, false, true},
      // The record's bytes were written, though not made durable.
      {"syncInPlaceIoError", Op::Kind::Sync, "record", EIO, "Device I/O error", 390, true, true},
      // Durable: the rest is not a failed save.
      {"journalRemovalFails", Op::Kind::Remove, "journal", EIO, "", 0, true, true},
  };
  const std::string before = recordFile(numberedNames(100));
  std::vector<std::string> names = numberedNames(100);
  names.push_back("Z.ZIP");
  for (const FailureCase& c : cases) {
    MemoryFileSystem fs;
    fs.files[RecordFileName] = before;
    fs.link(RecordFileName, "other.qbl");
    const std::string record = "#" + std::to_string(fs.infoOf(RecordFileName).inode - 100);
    // The journal's operations name it by its path, or by its node once it
    // is open: the one made after the record's.
    auto journal = std::make_shared<std::string>();
    auto failed = std::make_shared<bool>(false);
    fs.fault = [&fs, &c, journal, failed, record](const Op& op) {
      if (op.kind == Op::Kind::Create && endsWith(op.path, ".journal")) {
        *journal = "#" + std::to_string(fs.infoOf(RecordFileName).inode - 100 + 1);
      }
      const bool onIt = c.on == "folder"   ? true
                        : c.on == "record" ? op.path == record
                                           : endsWith(op.path, ".journal") || op.path == *journal;
      if (*failed || op.kind != c.kind || !onIt) return 0;
      *failed = true;
      return c.error;
    };
    std::string code;
    int step = 0;
    try {
      saveRecord(fs, recordOf(names));
    } catch (const Failure& f) {
      code = failureMessage(f.code);
      step = f.step;
    }
    fs.fault = nullptr;
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(step, c.step) << c.name;
    EXPECT_EQ(fs.files[RecordFileName] == recordFile(names), c.recordIsNew) << c.name;
    const Beside beside = lookBeside(fs, RecordFileName);
    EXPECT_EQ(beside.journals.size(), c.journalStays ? 1U : 0U) << c.name;
    EXPECT_TRUE(beside.temporaries.empty()) << c.name;
    // The next run's load completes a committed save from its journal.
    Record next;
    readRecord(fs, RecordFileName, next, &next.loaded);
    const bool committed = c.recordIsNew || c.journalStays;
    EXPECT_EQ(fs.files[RecordFileName], committed ? recordFile(names) : before) << c.name;
    EXPECT_EQ(fs.names(), (std::vector<std::string>{"other.qbl", RecordFileName})) << c.name;
    EXPECT_EQ(next.loaded.unused.count, 0) << c.name;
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
    readRecord(fs, RecordFileName, r, &r.loaded);
    const std::vector<std::string> expected =
        locks ? std::vector<std::string>{".qbox11.qbl.live.tmp", "other.tmp", RecordFileName}
              : std::vector<std::string>{".qbox11.qbl.123.4.tmp", ".qbox11.qbl.dead1.tmp",
                                         ".qbox11.qbl.live.tmp", "other.tmp", RecordFileName};
    EXPECT_EQ(fs.names(), expected) << (locks ? "with locks" : "without locks");
  }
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
          readRecord(fs, RecordFileName, next, &next.loaded);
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
