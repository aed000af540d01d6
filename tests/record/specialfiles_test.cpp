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

TEST(SpecialFiles, LoadGivesTheNoticeAtOnceAndLeavesThemAlone) {
  const SpecialFile cases[] = {
      {"fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0644) == 0; }},
      {"linkToDevZero",
       [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
      {"linkToDevFull",
       [](const std::string& p) { return ::symlink("/dev/full", p.c_str()) == 0; }},
      {"folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0; }},
      // Zeros all the way: no item ever ends, and none may read on for long.
      {"sparse2GiB",
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         if (fd < 0) return false;
         const bool made = ::ftruncate(fd, 2L << 30) == 0;
         ::close(fd);
         return made;
       }},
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

}  // namespace
}  // namespace qb::test
