// Placing the starter record, in process: what each failure leaves behind.
#include "entry/commandline.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "fakes/memory_fs.h"
#include "record/format.h"

namespace qb::test {
namespace {

using Op = MemoryFileSystem::Operation;

struct PlaceCase {
  const char* name;
  std::function<void(MemoryFileSystem&)> arrange;
  int exitStatus;
  std::string message;
  std::vector<std::string> names;  // in the folder after
};

TEST(StarterRecord, IsPlacedWholeOrNotAtAll) {
  const std::string bytes = "\"Downloads\"\r\n0\r\n";
  auto failing = [](Op::Kind kind, int error) {
    return [kind, error](MemoryFileSystem& fs) {
      fs.fault = [kind, error](const Op& op) { return op.kind == kind ? error : 0; };
    };
  };
  const PlaceCase cases[] = {
      {"placed",
       [](MemoryFileSystem&) {},
       0,
       "Began the record qbox11.qbl in this folder; run quillbox here to add names.",
       {RecordFileName}},
      {"aRecordIsThere",
       [](MemoryFileSystem& fs) { fs.files[RecordFileName] = "mine"; },
       1,
       "quillbox: qbox11.qbl is already here; it is left as it is",
       {RecordFileName}},
      {"aDanglingLink",
       [](MemoryFileSystem& fs) { fs.symlink("gone.qbl", RecordFileName); },
       1,
       "quillbox: qbox11.qbl is already here; it is left as it is",
       {RecordFileName}},
      {"folderNotWritable",
       [](MemoryFileSystem& fs) { fs.folderWritable = false; },
       1,
       "quillbox: cannot make qbox11.qbl: Permission denied",
       {}},
      // What was begun is removed: a cut-short file would not load.
      {"diskFull",
       [](MemoryFileSystem& fs) { fs.diskSize = 5; },
       1,
       "quillbox: cannot write qbox11.qbl: No space left on device",
       {}},
      {"syncFails",
       failing(Op::Kind::Sync, EIO),
       1,
       "quillbox: cannot write qbox11.qbl: Input/output error",
       {}},
      // The file is whole; only its name may not last a power loss.
      {"folderSyncFails",
       failing(Op::Kind::SyncFolder, EIO),
       1,
       "quillbox: qbox11.qbl was written, but its folder could not be synced: Input/output error",
       {RecordFileName}},
  };
  for (const PlaceCase& c : cases) {
    MemoryFileSystem fs;
    c.arrange(fs);
    const std::string before = fs.exists(RecordFileName) && fs.files.contains(RecordFileName)
                                   ? fs.files[RecordFileName]
                                   : std::string();
    const Placed placed = placeStarterRecord(fs, bytes);
    fs.fault = nullptr;
    EXPECT_EQ(placed.exitStatus, c.exitStatus) << c.name;
    EXPECT_EQ(placed.message, c.message) << c.name;
    EXPECT_EQ(fs.names(), c.names) << c.name;
    if (c.exitStatus == 0 || std::string(c.name) == "folderSyncFails") {
      EXPECT_EQ(fs.files[RecordFileName], bytes) << c.name;
      EXPECT_EQ(fs.node(RecordFileName).durable, bytes) << c.name << ": not synced";
    } else if (!before.empty()) {
      EXPECT_EQ(fs.files[RecordFileName], before) << c.name;
    }
  }
}

}  // namespace
}  // namespace qb::test
