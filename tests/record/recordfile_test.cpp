// The record file's format, and saves that fail part-way.
#include "record/recordfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "console/failure.h"
#include "console/items.h"
#include "fakes/memory_fs.h"
#include "support/rows.h"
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
      {"countWithText",
       [](MemoryFileSystem& fs) { fs.files[RecordFileName] = "\"H\"\r\n1 file\r\n\"A\"\r\n"; },
       FailureCode::IllegalFunctionCall},
      {"endlessItem",
       [](MemoryFileSystem& fs) {
         fs.files[RecordFileName] = "\"H\"\r\n1\r\n" + std::string(MaxItemBytes, '\0') + "A\r\n";
       },
       FailureCode::OutOfStringSpace},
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
  test::RunHarness h;
  h.tc.keys.terminal = false;
  h.file() = test::recordFile({"A.ZIP", "C.ZIP"});
  // The file goes away while the save question waits for its reply.
  h.keys().line("b.zip").line("").line("y");
  h.keys().then([&h] { ASSERT_TRUE(h.fs.remove(RecordFileName).ok()); }).line("y").line("n");
  h.run();
  ASSERT_TRUE(h.fs.files.contains(RecordFileName));
  EXPECT_EQ(h.file(), test::recordFile({"A.ZIP", "B.ZIP", "C.ZIP"}));
}

// The reading as the general item reader does it, item by item over the
// bytes in memory: what the buffered read of the file must agree with.
struct Loaded {
  std::optional<FailureCode> failure;
  Text header;
  int count = 0;
  std::vector<Text> names;
  bool operator==(const Loaded&) const = default;
};

Loaded loadItemByItem(const std::string& bytes) {
  Loaded loaded;
  MemoryItemSource source(bytes);
  try {
    loaded.header = readStringItem(source);
    loaded.count = readCountLine(source);
    for (int i = 0; i < loaded.count; ++i) loaded.names.push_back(readStringItem(source));
  } catch (const Failure& f) {
    loaded = Loaded{f.code, {}, 0, {}};
  }
  return loaded;
}

Loaded loadFromFile(const std::string& bytes) {
  MemoryFileSystem fs;
  fs.files[RecordFileName] = bytes;
  Record r;
  Loaded loaded;
  try {
    readRecord(fs, RecordFileName, r);
  } catch (const Failure& f) {
    return Loaded{f.code, {}, 0, {}};
  }
  loaded.header = r.headerLine;
  loaded.count = slotOf(r.recordCount);
  for (int i = 1; i <= loaded.count; ++i) loaded.names.push_back(r.list[i]);
  return loaded;
}

// The file is read 4096 bytes at a time and a quoted line that ends in CR
// LF is taken from the buffer in one go; every line near that, placed so
// that the buffer ends at each of its bytes, reads as the item reader reads
// it.
TEST(RecordFile, BufferedReadAgreesWithTheItemReader) {
  const std::string lines[] = {
      "\"A.ZIP\"\r\n",
      "\"A.ZIP\" \r\n",
      "\"A.ZIP\"\rX\r\n",
      "\"A.ZIP\"\n\"B\"\r\n",
      "\"A.ZIP\",\"B\"\r\n",
      " \"A.ZIP\"\r\n",
      "\"A\x1A\"\r\n",
      std::string("\"A\0B\"\r\n", 7),
      "\"A,\r\nB\"\r\n",
      "\"\"\r\n",
      "\"A\"x\r\n",
      "\"A.ZIP\"",
      "\"A.ZIP",
      "A\"B\r\n",
  };
  constexpr std::size_t Buffer = 4096;
  for (const std::string& line : lines) {
    for (std::size_t before = 0; before <= line.size() + 2; ++before) {
      // Header line, count line, then the line under test so that `before`
      // of its bytes come before the buffer's end, then one more name.
      const std::string counted = "2\r\n";
      const std::size_t pad = Buffer - before - counted.size() - 4;
      const std::string file =
          "\"" + std::string(pad, 'h') + "\"\r\n" + counted + line + "\"LAST\"\r\n";
      ASSERT_EQ(file.find(line), Buffer - before);
      EXPECT_EQ(loadFromFile(file), loadItemByItem(file))
          << testing::PrintToString(line) << " with " << before << " bytes in the first buffer";
    }
  }
}

// Hand-made record files, each through two runs that load it, add a name
// and save it; the file after each run, byte for byte.  A file the load
// refuses shows the notice and stays as it was.
TEST(RecordFile, HandMadeFilesSurviveTwoRuns) {
  struct Case {
    const char* name;
    std::string file;
    std::string afterFirst;  // empty: the load refuses the file
    std::string afterSecond;
  };
  std::vector<std::string> twenty = test::numberedNames(20);
  auto withCount = [&](const std::string& countLine) {
    std::string bytes = test::recordFile(twenty);
    return bytes.replace(bytes.find("\r\n20\r\n") + 2, 2, countLine);
  };
  auto plus = [&](std::vector<std::string> names) {
    std::vector<std::string> all = twenty;
    all.insert(all.end(), names.begin(), names.end());
    return test::recordFile(all);
  };
  const Case cases[] = {
      {"quoteInName", "\"Downloads\"\r\n2\r\nAB\"C.ZIP\r\nD.ZIP\r\n",
       "\"Downloads\"\r\n3\r\nAB\"C.ZIP\r\n\"D.ZIP\"\r\n\"ONE.ZIP\"\r\n",
       "\"Downloads\"\r\n4\r\nAB\"C.ZIP\r\n\"D.ZIP\"\r\n\"ONE.ZIP\"\r\n\"TWO.ZIP\"\r\n"},
      {"quoteInHeader", "Down\"loads\r\n1\r\n\"A.ZIP\"\r\n",
       "Down\"loads\r\n2\r\n\"A.ZIP\"\r\n\"ONE.ZIP\"\r\n",
       "Down\"loads\r\n3\r\n\"A.ZIP\"\r\n\"ONE.ZIP\"\r\n\"TWO.ZIP\"\r\n"},
      // Values that begin with a quote (a tab before it keeps them
      // unquoted) or end with a tab.
      {"quoteFirst", "\t\"Best\" of 2026\r\n2\r\n\t\"Q\".ZIP\r\nR\"\t\r\n",
       "\t\"Best\" of 2026\r\n3\r\n\t\"Q\".ZIP\r\n\"ONE.ZIP\"\r\nR\"\t\r\n",
       "\t\"Best\" of 2026\r\n4\r\n\t\"Q\".ZIP\r\n\"ONE.ZIP\"\r\nR\"\t\r\n\"TWO.ZIP\"\r\n"},
      // Blanks around an unquoted value and a comma in its line: two names.
      {"blanksAndComma", "\"H\"\r\n2\r\n  A\"B  ,C\r\n",
       "\"H\"\r\n3\r\nA\"B\r\n\"C\"\r\n\"ONE.ZIP\"\r\n",
       "\"H\"\r\n4\r\nA\"B\r\n\"C\"\r\n\"ONE.ZIP\"\r\n\"TWO.ZIP\"\r\n"},
      {"countWithComma", withCount("1,000"), "", ""},
      {"countWithWord", withCount("20 files"), "", ""},
      {"countWithBlankInside", withCount("2 0"), "", ""},
      {"countWithLetterO", withCount("2O"), "", ""},
      {"countInHex", withCount("&H10"), "", ""},
      {"countWithExponent", withCount("1E3"), "", ""},
      {"countWithSign", withCount("+5"), "", ""},
      {"countWithFraction", withCount("2.9999999"), "", ""},
      {"countWithTab", withCount("20\t"), "", ""},
      {"countBetweenBlanks", withCount("  020 "), plus({"ONE.ZIP"}), plus({"ONE.ZIP", "TWO.ZIP"})},
  };
  for (const Case& c : cases) {
    std::string file = c.file;
    const char* const added[] = {"one.zip", "two.zip"};
    const std::string* const expected[] = {&c.afterFirst, &c.afterSecond};
    for (int run = 0; run < 2; ++run) {
      test::RunHarness h;
      h.tc.keys.terminal = false;
      h.file() = file;
      h.keys().snap().line(added[run]).line("").line("y").line("y").line("n");
      h.run();
      if (expected[run]->empty()) {
        EXPECT_EQ(h.keys().pictures.at(0), test::picture(R"(
Quillbox, version 1.1

Fatal error in data entry.  Hit <Enter>
)")) << c.name;
        EXPECT_EQ(h.file(), c.file) << c.name << " run " << run + 1;
        EXPECT_EQ(h.fs.commits, 0U) << c.name;
      } else {
        EXPECT_EQ(h.file(), *expected[run]) << c.name << " run " << run + 1;
      }
      file = h.file();
    }
  }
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
  EXPECT_ROWS_AT(h.keys().pictures.at(0), 11, R"(
Save new data? y

Disk full in line 390 of module QBOX11   at address 1000:1860

Hit any key to return to system
)");
  EXPECT_EQ(h.file(), before);
}

}  // namespace
}  // namespace qb
