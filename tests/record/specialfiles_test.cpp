// Record files that are not plain files, on the real file system: the load
// gives its notice at once and touches nothing, whatever the path names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "console/report.h"
#include "support/process.h"
#include "support/rows.h"

namespace qb::test {
namespace {

// The transcript drops the blank at the end of the prompt.
constexpr const char* Notice = "Fatal error in data entry.  Hit <Enter>";

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct SpecialFile {
  const char* name;
  std::function<bool(const std::string& path)> make;  // false: could not be made here
};

bool sparseFile(const std::string& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  const bool made = ::ftruncate(fd, size) == 0;
  ::close(fd);
  return made;
}

TEST(SpecialFiles, LoadGivesTheNoticeAtOnceAndLeavesThemAlone) {
  const SpecialFile cases[] = {
      {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
      {"linkToDevZero",
       [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
      {"linkToDevFull",
       [](const std::string& p) { return ::symlink("/dev/full", p.c_str()) == 0; }},
      {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }},
      // Zeros all the way: no item ever ends, and none may read on for long.
      // Sizes past what 32 bits of offset hold, for 32-bit targets.
      {"sparse2GiB", [](const std::string& p) { return sparseFile(p, off_t{2} << 30); }},
      {"sparse3GiB", [](const std::string& p) { return sparseFile(p, off_t{3} << 30); }},
  };
  for (const SpecialFile& c : cases) {
    ScratchFolder folder;
    const std::string path = folder.file("qbox11.qbl");
    ASSERT_TRUE(c.make(path)) << c.name;
    struct stat before {};
    ASSERT_EQ(::lstat(path.c_str(), &before), 0) << c.name;

    ProcessOptions options;
    options.directory = folder.path();
    options.input = "\n";  // one Enter at the notice: a second attempt, then the input ends
    // A load that hangs is ended by the alarm instead of hanging the suite.
    options.inChild = [] { ::alarm(10); };
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult run = runProgram(builtProgram("quillbox"), options);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);

    EXPECT_EQ(run.signal, 0) << c.name;
    EXPECT_EQ(run.exitStatus, 0) << c.name;
    EXPECT_LT(took.count(), 1000) << c.name << " took " << took.count() << " ms";
    EXPECT_EQ(occurrences(run.output, Notice), 2U) << c.name << "\n" << run.output;
    EXPECT_HAS_ROWS(run.output, reportLine({FailureCode::InputPastEndOfFile, 20}) + "\n") << c.name;
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0) << c.name;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(after.st_size, before.st_size) << c.name;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"qbox11.qbl"}) << c.name;
  }
}

// A record dated after 2038 (past what a 32-bit time holds) loads, and the
// save, which compares the file's time with the one it loaded, goes through.
TEST(SpecialFiles, RecordDatedAfter2038LoadsAndSaves) {
  ScratchFolder folder;
  folder.write("qbox11.qbl", "\"Downloads\"\r\n1\r\n\"OLD.ZIP\"\r\n");
  const time_t in2040 = 2212000000;  // 2040-02-05
  const timespec times[2] = {{in2040, 0}, {in2040, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.file("qbox11.qbl").c_str(), times, 0), 0);
  const ProcessResult run = quillbox(folder, "new.zip\n\ny\ny\nn\n");
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(run.output.find("Fatal error"), std::string::npos) << run.output;
  EXPECT_EQ(folder.read("qbox11.qbl"), "\"Downloads\"\r\n2\r\n\"NEW.ZIP\"\r\n\"OLD.ZIP\"\r\n");
}

}  // namespace
}  // namespace qb::test
