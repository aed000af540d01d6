// Replacing the record file on the real file system.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "console/failure.h"
#include "record/recordfile.h"

namespace qb {
namespace {

namespace fs = std::filesystem;

// A scratch folder that is the current folder for the test's duration.
class PosixFs : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillbox-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  static Record small() {
    Record r;
    r.headerLine = "H";
    r.recordCount = 1;
    r.list[1] = "NEW.ZIP";
    return r;
  }
  static constexpr const char* Saved = "\"H\"\r\n1\r\n\"NEW.ZIP\"\r\n";

  fs::path dir_;
  fs::path old_;
};

TEST_F(PosixFs, SaveReplacesTheFileAndLeavesNothingElse) {
  write(RecordFileName, "\"Old\"\r\n0\r\n");
  ::chmod(RecordFileName, 0640);
  saveRecord(posixFileSystem(), small());
  EXPECT_EQ(read(RecordFileName), Saved);
  EXPECT_EQ(entries(), std::vector<std::string>{RecordFileName});
  struct stat st {};
  ASSERT_EQ(::stat(RecordFileName, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640U);
}

TEST_F(PosixFs, SaveCreatesAMissingFile) {
  saveRecord(posixFileSystem(), small());
  EXPECT_EQ(read(RecordFileName), Saved);
  EXPECT_EQ(entries(), std::vector<std::string>{RecordFileName});
}

TEST_F(PosixFs, SymbolicLinkStaysALinkAndItsFileIsReplaced) {
  fs::create_directory("store");
  write("store/real.qbl", "\"Old\"\r\n0\r\n");
  fs::create_symlink("store/real.qbl", RecordFileName);
  saveRecord(posixFileSystem(), small());
  EXPECT_TRUE(fs::is_symlink(RecordFileName));
  EXPECT_EQ(read("store/real.qbl"), Saved);
  EXPECT_EQ(entries(), (std::vector<std::string>{RecordFileName, "store"}));
}

TEST_F(PosixFs, ReadOnlyFileIsRefusedAndKept) {
  const std::string before = "\"Old\"\r\n0\r\n";
  write(RecordFileName, before);
  ::chmod(RecordFileName, 0444);
  try {
    saveRecord(posixFileSystem(), small());
    ADD_FAILURE() << "a read-only file was replaced";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code, FailureCode::PathFileAccessError);
    EXPECT_EQ(f.step, 370);
  }
  EXPECT_EQ(read(RecordFileName), before);
  EXPECT_EQ(entries(), std::vector<std::string>{RecordFileName});
}

// Root may write into any folder, so the save runs in a child process,
// as nobody when the test runs as root.
TEST_F(PosixFs, ReadOnlyFolderIsRefused) {
  write(RecordFileName, "\"Old\"\r\n0\r\n");
  ::chmod(RecordFileName, 0666);  // writable by nobody too: only the folder refuses
  ::chmod(dir_.c_str(), 0555);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    try {
      saveRecord(posixFileSystem(), small());
      std::fprintf(stderr, "saved into a read-only folder\n");
      ::_exit(2);
    } catch (const Failure& f) {
      if (f.code == FailureCode::PermissionDenied && f.step == 370) ::_exit(0);
      std::fprintf(stderr, "failure code %d at step %d\n", static_cast<int>(f.code), f.step);
      ::_exit(1);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 3) << "cannot change to the user nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "expected Permission denied at step 370 (see above)";
  EXPECT_EQ(read(RecordFileName), "\"Old\"\r\n0\r\n");
}

// A file-size limit makes the writes fail part-way, in a child process so
// the limit stays there.
TEST_F(PosixFs, DiskFullPartWayKeepsTheOldFileWhole) {
  const std::string before = "\"Old\"\r\n1\r\n\"KEEP.ZIP\"\r\n";
  write(RecordFileName, before);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{600, 600};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    Record r;
    r.headerLine = "H";
    r.recordCount = 200;
    for (int i = 1; i <= 200; ++i) r.list[i] = "NAME" + std::to_string(i) + ".ZIP";
    try {
      saveRecord(posixFileSystem(), r);
    } catch (const Failure& f) {
      ::_exit(f.code == FailureCode::DiskFull && f.step == 380 ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "expected Disk full at 380";
  EXPECT_EQ(read(RecordFileName), before);
  EXPECT_EQ(entries(), std::vector<std::string>{RecordFileName});
}

TEST_F(PosixFs, LeftoversOfKilledSavesAreRemovedAndNothingElse) {
  write(RecordFileName, "\"Old\"\r\n0\r\n");
  const std::string mine = ".qbox11.qbl." + std::to_string(::getpid()) + ".0.tmp";
  for (const char* name : {".qbox11.qbl.999999999.0.tmp", ".qbox11.qbl.999999999.7.tmp"}) {
    write(name, "partial");
  }
  for (const std::string& name : {mine, std::string(".qbox11.qbl.bak"), std::string("other.tmp"),
                                  std::string(".qbox11.qbl.x.0.tmp")}) {
    write(name, "keep");
  }
  posixFileSystem().removeLeftovers(RecordFileName);
  std::vector<std::string> kept{".qbox11.qbl.bak", mine, ".qbox11.qbl.x.0.tmp", "other.tmp",
                                RecordFileName};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(entries(), kept);
}

}  // namespace
}  // namespace qb
