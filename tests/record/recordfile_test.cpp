// The record file's format, and saves that fail part-way.
#include "record/recordfile.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "console/failure.h"
#include "fakes/memory_fs.h"
#include "support/run_harness.h"

namespace qb {
namespace {

using test::MemoryFileSystem;

Record recordOf(const Text& header, const std::vector<Text>& names) {
  Record r;
  r.headerLine = header;
  r.recordCount = static_cast<float>(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) r.list[static_cast<int>(i) + 1] = names[i];
  return r;
}

TEST(RecordFile, SaveWritesTheFormatByteForByte) {
  MemoryFileSystem fs;
  saveRecord(fs, recordOf("Downloads", {"A.ZIP", "B.TXT"}));
  EXPECT_EQ(fs.files[RecordFileName], "\"Downloads\"\r\n2\r\n\"A.ZIP\"\r\n\"B.TXT\"\r\n");
  saveRecord(fs, recordOf("", {}));
  EXPECT_EQ(fs.files[RecordFileName], "\"\"\r\n0\r\n");
}

TEST(RecordFile, SaveOf3000Names) {
  MemoryFileSystem fs;
  std::vector<Text> names;
  for (const std::string& n : test::numberedNames(3000)) names.push_back(n);
  saveRecord(fs, recordOf("H", names));
  const std::string& bytes = fs.files[RecordFileName];
  EXPECT_EQ(bytes.substr(0, 11), "\"H\"\r\n3000\r\n");
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 3002);
  EXPECT_EQ(bytes.substr(bytes.size() - 13), "\"F3000.ZIP\"\r\n");
}

TEST(RecordFile, WhatIsSavedLoadsBack) {
  const std::vector<Text> names = {"A,B",  "  LEAD",   "TRAIL  ", " ",  "\xE9\xFF\x80.ZIP",
                                   "X\tY", "\x01\x7F", "GIF",     "abc"};
  MemoryFileSystem fs;
  saveRecord(fs, recordOf("My downloads, 2026", names));
  Record back;
  readRecord(fs, RecordFileName, back);
  EXPECT_EQ(back.headerLine, "My downloads, 2026");
  ASSERT_EQ(back.recordCount, static_cast<float>(names.size()));
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(back.list[static_cast<int>(i) + 1], names[i]);
}

TEST(RecordFile, ListingReadFailuresCarryTheirStep) {
  struct Case {
    const char* name;
    std::function<void(MemoryFileSystem&)> arrange;
    FailureCode code;
  };
  const Case cases[] = {
      {"missing", [](MemoryFileSystem& fs) { fs.files.clear(); }, FailureCode::FileNotFound},
      {"noHandles", [](MemoryFileSystem& fs) { fs.openReadError = EMFILE; },
       FailureCode::FileNotFound},
      {"refused", [](MemoryFileSystem& fs) { fs.openReadError = EACCES; },
       FailureCode::PermissionDenied},
      {"short", [](MemoryFileSystem& fs) { fs.files[RecordFileName] = "\"H\"\r\n2\r\n\"A\"\r\n"; },
       FailureCode::InputPastEndOfFile},
      {"badCount", [](MemoryFileSystem& fs) { fs.files[RecordFileName] = "\"H\"\r\n-2\r\n"; },
       FailureCode::IllegalFunctionCall},
      {"ioError", [](MemoryFileSystem& fs) { fs.readError = EIO; }, FailureCode::DeviceIOError},
  };
  for (const Case& c : cases) {
    MemoryFileSystem fs;
    fs.files[RecordFileName] = "\"H\"\r\n0\r\n";
    c.arrange(fs);
    Record r;
    enterStep(512);
    try {
      readRecord(fs, RecordFileName, r);
      ADD_FAILURE() << c.name << " read without failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, c.code) << c.name;
      EXPECT_EQ(f.step, 512) << c.name;
    }
  }
}

struct SaveFault {
  const char* name;
  std::size_t names;   // in the record
  std::size_t header;  // length of the header text
  std::function<void(MemoryFileSystem&)> arrange;
  FailureCode code;
  int step;
};

TEST(RecordFile, SaveFailuresShowTheStepWhereTheBytesMetTheDisk) {
  auto diskFullAt = [](std::size_t limit) {
    return [limit](MemoryFileSystem& fs) {
      fs.writeError = ENOSPC;
      fs.writeLimit = limit;
    };
  };
  const SaveFault cases[] = {
      // Under 512 bytes: nothing reaches the disk before the close.
      {"smallRecordDiskFull", 3, 9, diskFullAt(0), FailureCode::DiskFull, 390},
      // Over 512 bytes: the first full buffer goes out while names are written.
      {"largeRecordDiskFull", 100, 9, diskFullAt(0), FailureCode::DiskFull, 380},
      // The new file meets the limit at the close; the save then writes in
      // place, whose reservation of the whole length fails at the first pass.
      {"largeRecordFullAtTheEnd", 100, 9, diskFullAt(1024), FailureCode::DiskFull, 380},
      // A header longer than the buffer fills it while the first lines are written.
      {"hugeHeader", 1, 600, diskFullAt(0), FailureCode::DiskFull, 370},
      {"fileSizeLimit", 100, 9,
       [](MemoryFileSystem& fs) {
         fs.writeError = EFBIG;
         fs.writeLimit = 0;
       },
       FailureCode::DiskFull, 380},
      {"quota", 3, 9,
       [](MemoryFileSystem& fs) {
         fs.writeError = EDQUOT;
         fs.writeLimit = 0;
       },
       FailureCode::DiskFull, 390},
      {"ioError", 3, 9,
       [](MemoryFileSystem& fs) {
         fs.writeError = EIO;
         fs.writeLimit = 0;
       },
       FailureCode::DeviceIOError, 390},
      {"commitFails", 3, 9, [](MemoryFileSystem& fs) { fs.commitError = EIO; },
       FailureCode::DeviceIOError, 390},
      {"readOnlyFile", 3, 9, [](MemoryFileSystem& fs) { fs.readOnly = true; },
       FailureCode::PathFileAccessError, 370},
      {"readOnlyDisk", 3, 9, [](MemoryFileSystem& fs) { fs.beginReplaceError = EROFS; },
       FailureCode::PermissionDenied, 370},
      {"noHandles", 3, 9, [](MemoryFileSystem& fs) { fs.beginReplaceError = EMFILE; },
       FailureCode::TooManyFiles, 370},
  };
  for (const SaveFault& c : cases) {
    MemoryFileSystem fs;
    const std::string before = "\"Old\"\r\n1\r\n\"KEEP.ZIP\"\r\n";
    fs.files[RecordFileName] = before;
    c.arrange(fs);
    std::vector<Text> names;
    for (const std::string& n : test::numberedNames(static_cast<int>(c.names))) names.push_back(n);
    try {
      saveRecord(fs, recordOf(std::string(c.header, 'h'), names));
      ADD_FAILURE() << c.name << " saved without failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, c.code) << c.name;
      EXPECT_EQ(f.step, c.step) << c.name;
    }
    EXPECT_EQ(fs.files[RecordFileName], before) << c.name;
    EXPECT_EQ(fs.pendingReplacements, 0U) << c.name;
  }
}

TEST(RecordFile, SaveCreatesAFileThatDisappeared) {
  MemoryFileSystem fs;
  saveRecord(fs, recordOf("H", {"A"}));
  EXPECT_EQ(fs.files[RecordFileName], "\"H\"\r\n1\r\n\"A\"\r\n");
}

TEST(RecordFile, UnquotedHeaderIsWrittenBackQuoted) {
  test::RunHarness h;
  h.tc.keys.terminal = false;
  h.file() = "Downloads\r\n1\r\nold.zip\r\n";
  h.keys().line("new.zip").line("").line("y").line("y");
  h.run();
  EXPECT_EQ(h.file(), "\"Downloads\"\r\n2\r\n\"NEW.ZIP\"\r\n\"old.zip\"\r\n");
}

TEST(RecordFile, FailedSaveInARunShowsTheReportAndKeepsTheFile) {
  test::RunHarness h;
  const std::string before = test::recordFile({"A.ZIP"});
  h.file() = before;
  h.fs.writeError = ENOSPC;
  h.keys().line("b.zip").line("").line("y").line("y").snap();
  h.run();
  EXPECT_NE(h.keys().pictures.at(0).find(
                "Save new data? y\n\n"
                "Disk full in line 390 of module QBOX11   at address 1000:1860\n\n"
                "Hit any key to return to system"),
            std::string::npos)
      << h.keys().pictures.at(0);
  EXPECT_EQ(h.file(), before);
}

}  // namespace
}  // namespace qb
