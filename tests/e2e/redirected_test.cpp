// The built program with standard input and output redirected: its
// transcript, and the record file after faults of every kind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "console/report.h"
#include "console/steps.h"
#include "support/process.h"
#include "support/rows.h"
#include "support/run_harness.h"

namespace qb::test {
namespace {

// Runs the built quillbox with its input and output redirected and checks the transcript, the exit
// status and the files left in a scratch folder. The Redirected tests cover what is printed, in
// what order, and how a run ends when its input runs out. The Faults tests disturb loading or
// saving through limits, permissions, links, kills and malformed records, and then look at what is
// on disk. Most runs go through helpers that return when the program has ended; the kill test
// forks its own child because it needs a live process id.
const std::string Starter = "\"Downloads\"\r\n0\r\n";

// A record of `count` generated names; the tests choose the count to sit at a limit, such as 81
// for a second listing page or 3000 for a full record.
std::string recordOf(int count) { return recordFile(numberedNames(count)); }

std::string goldenPath(const std::string& name) {
  return std::string(QB_SOURCE_DIR) + "/tests/e2e/golden/" + name;
}

// Reads in binary so that CR LF pairs survive. A file that cannot be opened gives an empty string,
// not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Redirected, TranscriptOfANewUsersRunMatchesTheGoldenFile) {
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  const std::string input = readFile(goldenPath("new_user.input"));
  // Catches a golden input that is missing; otherwise the run would simply get no input and fail
  // in a confusing way.
  ASSERT_FALSE(input.empty());
  const ProcessResult run = quillbox(folder, input);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, readFile(goldenPath("new_user.transcript"))) << "--- transcript ---\n"
                                                                     << run.output;
  // The saved names are in upper case and sorted, whatever the order of entry.
  EXPECT_EQ(folder.read("qbox11.qbl"),
            "\"Downloads\"\r\n3\r\n\"ABC.ZIP\"\r\n\"MIDDLE.TXT\"\r\n\"ZZ.GIF\"\r\n");
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"qbox11.qbl"});
}

TEST(Redirected, NoControlBytesReachTheTranscript) {
  ScratchFolder folder;
  folder.write("qbox11.qbl", "\"H\"\r\n1\r\n\"\x1B[2J\x07\x1B]0;pwned\x07\"\r\n");
  // The replies are: no new names, yes to the listing, Enter at the hard-copy notice, and Enter at
  // the end of the listing.
  const ProcessResult run = quillbox(folder, "\ny\n\n\n");
  EXPECT_EQ(run.exitStatus, 0);
  for (char c : run.output) {
    // Without the cast, the bytes of UTF-8 glyphs would be negative where char is signed, and
    // would fail the test against 32.
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b >= 32 || b == '\n' || b == '\f') << "control byte " << static_cast<int>(b);
  }
  EXPECT_NE(run.output.find("\xE2\x86\x90[2J"), std::string::npos);  // ESC shown as its glyph
}

TEST(Redirected, InterpreterOutputComesInOrderWithTheTranscript) {
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  folder.write("fake.sh", "#!/bin/sh\necho \"FAKE LISTING FOR $2\"\n");
  ::chmod(folder.file("fake.sh").c_str(), 0755);
  ProcessOptions options;
  options.directory = folder.path();
  // One name, a shortcut, Enter to end the entries, and Q at the review, so nothing is saved.
  options.input = "a.zip\ngif\n\nq\n";
  options.environment = {"COMSPEC=" + folder.file("fake.sh")};
  const ProcessResult run = runProgram(builtProgram("quillbox"), options);
  // The program and the interpreter write to the same output. The listing stands in its place only
  // if the program's earlier text has gone out before the interpreter starts.
  EXPECT_HAS_ROWS(run.output, R"(
Enter filename #1 (or <Enter> to continue): a.zip
Enter filename #2 (or <Enter> to continue): gif
FAKE LISTING FOR dir *.gif/w
Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.

Enter filename #2 (or <Enter> to continue):
)");
}

TEST(Redirected, InterpreterThatCannotStartReportsItsStep) {
  // An extension shortcut and plain DIR are separate steps of the program, so the same failure is
  // reported with a different line for each.
  const std::pair<const char*, const char*> cases[] = {
      {"txt", "Illegal function call in line 57 of module QBOX11   at address 1000:0390"},
      {"Dir", "Illegal function call in line 58 of module QBOX11   at address 1000:03A0"}};
  for (const auto& [word, line] : cases) {
    ScratchFolder folder;
    folder.write("qbox11.qbl", Starter);
    ProcessOptions options;
    options.directory = folder.path();
    options.input = std::string("a.zip\n") + word + "\n";
    options.environment = {"COMSPEC=" + folder.file("no-such-program")};
    const ProcessResult run = runProgram(builtProgram("quillbox"), options);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_HAS_ROWS(run.output, std::string("Enter filename #2 (or <Enter> to continue): ") + word +
                                    "\n\n" + line + "\n");
    EXPECT_EQ(folder.read("qbox11.qbl"), Starter);
  }
}

// Every kind of prompt, with the input ending right there.
TEST(Redirected, InputEndingAtEachPromptEndsWithTheReport) {
  // `input` holds just the replies that lead up to the prompt, and `step` is the number that the
  // report must then name. An empty `file` means that no record is created at all.
  struct Case {
    const char* prompt;
    std::string file;
    std::string input;
    int step;
  };
  // For example, "a\n\n\n1\n" enters a name, ends the entries, answers the review with its default
  // and picks entry 1, so the input ends where the new data is asked for. The 81 names in "page"
  // are one more than a page holds, which makes the listing stop between pages.
  const Case cases[] = {
      {"guard", "", "", 20},
      {"entry", Starter, "", 55},
      {"tooLong", Starter, "abcdefghijklm\n", 62},
      {"fullRecord", recordOf(3000), "", 72},
      {"fullSession", Starter,
       [] {
         // Enters N0 to N199, after which the program stops at the prompt for a full session.
         std::string s;
         for (int i = 0; i < 200; ++i) s += "N" + std::to_string(i) + "\n";
         return s;
       }(),
       75},
      {"reviewQuestion", Starter, "a\n\n", 220},
      {"fixNumber", Starter, "a\n\n\n", 230},
      {"newData", Starter, "a\n\n\n1\n", 240},
      {"save", Starter, "a\n\ny\n", 360},
      {"listingQuestion", Starter, "\n", 500},
      {"printScreen", Starter, "\ny\n", 500},
      {"page", recordOf(81), "\ny\n\n", 520},
      {"end", recordOf(3), "\ny\n\n", 530},
  };
  for (const Case& c : cases) {
    ScratchFolder folder;
    if (!c.file.empty()) folder.write("qbox11.qbl", c.file);
    const ProcessResult run = quillbox(folder, c.input);
    EXPECT_EQ(run.exitStatus, 0) << c.prompt;
    EXPECT_HAS_ROWS(run.output, reportLine({FailureCode::InputPastEndOfFile, c.step})) << c.prompt;
    // The key wait belongs to a terminal; with redirected input there is nobody to press a key.
    EXPECT_EQ(run.output.find("Hit any key"), std::string::npos) << c.prompt;
    if (!c.file.empty()) {
      // Names entered before the input ended must not be saved, not even when it ended at the save
      // question itself.
      EXPECT_EQ(folder.read("qbox11.qbl"), c.file) << c.prompt;
    }
  }
}

// `arrange` changes the folder from the test process before the run, while `inChild` runs in the
// child process, so a limit set there does not bind the test itself. Either may be null.
struct FaultCase {
  const char* name;
  std::string record;  // before the run
  std::function<void(ScratchFolder&)> arrange;
  std::function<void()> inChild;
  Failure failure;  // the report's
};

TEST(Faults, FailedSavesLeaveTheRecordByteIdenticalAndNoTemporaryFile) {
  // Returns a function that keeps its own copy of `bytes`, since it is called long after this one
  // has returned. The limit carries over into the program that the child starts.
  auto fileSizeLimit = [](rlim_t bytes) {
    return [bytes] {
      rlimit limit{bytes, bytes};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    };
  };
  // The small case would save 27 bytes (13 for the heading, 3 for the count and 11 for "NEW.ZIP"
  // with its quotes and line end), well over its limit of 10. The two disk-full cases differ in
  // the step reported, because the write fails at a different moment.
  const FaultCase cases[] = {
      // A small record reaches the disk only when the file is closed.
      {"diskFullSmall", Starter, nullptr, fileSizeLimit(10), {FailureCode::DiskFull, 390}},
      // A record over 512 bytes meets the limit while the names are written.
      {"diskFullLarge", recordOf(100), nullptr, fileSizeLimit(100), {FailureCode::DiskFull, 380}},
      {"readOnlyFile",
       Starter,
       [](ScratchFolder& f) { ::chmod(f.file("qbox11.qbl").c_str(), 0444); },
       nullptr,
       {FailureCode::PathFileAccessError, 370}},
  };
  for (const FaultCase& c : cases) {
    ScratchFolder folder;
    folder.write("qbox11.qbl", c.record);
    if (c.arrange) c.arrange(folder);
    const ProcessResult run = quillbox(folder, "new.zip\n\ny\ny\n", c.inChild);
    EXPECT_EQ(run.exitStatus, 0) << c.name;
    // Writing past the file size limit raises SIGXFSZ, whose default action ends the process. A
    // zero here shows that the program lives on to report the failure.
    EXPECT_EQ(run.signal, 0) << c.name;
    EXPECT_HAS_ROWS(run.output, "Save new data? y\n\n" + reportLine(c.failure) + "\n") << c.name;
    EXPECT_EQ(folder.read("qbox11.qbl"), c.record) << c.name;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"qbox11.qbl"}) << c.name;
  }
}

TEST(Faults, WritableRecordInAReadOnlyFolderIsSavedInPlace) {
  ScratchFolder folder;
  folder.write("qbox11.qbl", Starter);
  ::chmod(folder.file("qbox11.qbl").c_str(), 0666);
  ::chmod(folder.path().c_str(), 0555);
  struct stat before {};
  ::stat(folder.file("qbox11.qbl").c_str(), &before);
  // Root may write into any folder: run as nobody then, from a copy of the
  // program that nobody can reach wherever the build folder lies.
  const bool root = ::geteuid() == 0;
  std::string why;
  const std::string program = root ? programForAnyone("quillbox", &why) : builtProgram("quillbox");
  if (program.empty()) GTEST_SKIP() << why;
  ProcessOptions options;
  options.directory = folder.path();
  options.input = "new.zip\n\ny\ny\nn\n";
  options.inChild = [root] {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(125);
  };
  const ProcessResult run = runProgram(program, options);
  ASSERT_NE(run.exitStatus, 125) << "cannot change to the user nobody";
  EXPECT_HAS_ROWS(run.output, "Save new data? y\n\nView the contents of QBOX11.QBL? (y/N) n\n");
  EXPECT_EQ(folder.read("qbox11.qbl"), "\"Downloads\"\r\n1\r\n\"NEW.ZIP\"\r\n");
  struct stat after {};
  ::stat(folder.file("qbox11.qbl").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(folder.entries(), std::vector<std::string>{"qbox11.qbl"});
}

TEST(Faults, SymbolicLinkIsFollowed) {
  ScratchFolder folder;
  std::filesystem::create_directory(folder.file("real"));
  folder.write("real/record.qbl", Starter);
  // The target is relative and is resolved from the link's own folder.
  std::filesystem::create_symlink("real/record.qbl", folder.file("qbox11.qbl"));
  const ProcessResult run = quillbox(folder, "new.zip\n\ny\ny\nn\n");
  EXPECT_EQ(run.exitStatus, 0);
  // Renaming a new file onto this path would replace the link with a plain file and leave the real
  // record old.
  EXPECT_TRUE(std::filesystem::is_symlink(folder.file("qbox11.qbl")));
  EXPECT_EQ(folder.read("real/record.qbl"), "\"Downloads\"\r\n1\r\n\"NEW.ZIP\"\r\n");
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"qbox11.qbl", "real"}));
}

// Starts the program on the input in the folder; its process id.
pid_t startQuillbox(const ScratchFolder& folder) {
  const pid_t child = ::fork();
  if (child == 0) {
    // The folder comes first, because "input" is opened by a relative name. The child leaves
    // through _exit on failure, so it never runs on into the rest of the test.
    if (::chdir(folder.path().c_str()) != 0) ::_exit(126);
    const int in = ::open("input", O_RDONLY);
    const int out = ::open("/dev/null", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    const std::string program = builtProgram("quillbox");
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Only the parent gets here; the value is -1 if the fork failed. The caller has to wait for the
  // child.
  return child;
}

// Killed at random moments of runs that save a full record, by either way
// of writing it: what the kill left is noted, and the next run sees the old
// record or the new one, whole, and leaves no journal or temporary file.
TEST(Faults, KilledDuringSavesTheNextRunSeesTheOldOrTheNewRecordWhole) {
  const std::string before = recordOf(2999);
  const std::string after =
      "\"Downloads\"\r\n3000\r\n\"A.ZIP\"\r\n" + before.substr(before.find("\"F0001"));
  std::mt19937 rng(7);
  for (const bool linked : {false, true}) {
    const char* way = linked ? "journal and in place (a hard-linked record)" : "rename";
    // A link that cannot be made ends the test: without it the runs would
    // take the rename way, and the journal way would go untested.
    auto arrange = [&](ScratchFolder& folder) {
      folder.write("qbox11.qbl", before);
      if (linked) {
        ASSERT_EQ(::link(folder.file("qbox11.qbl").c_str(), folder.file("other.qbl").c_str()), 0)
            << "link qbox11.qbl other.qbl: " << std::strerror(errno);
      }
      folder.write("input", "a.zip\n\ny\ny\nn\n");
    };
    // How long a whole run takes here: the kills are spread over it.
    std::chrono::microseconds length{0};
    for (int i = 0; i < 3; ++i) {
      ScratchFolder folder;
      ASSERT_NO_FATAL_FAILURE(arrange(folder));
      const auto start = std::chrono::steady_clock::now();
      const pid_t child = startQuillbox(folder);
      ::waitpid(child, nullptr, 0);
      length = std::max(length, std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now() - start));
    }
    std::map<std::string, int> left;  // what a kill left, before the next run
    const int iterations = 250;
    for (int iteration = 0; iteration < iterations; ++iteration) {
      ScratchFolder folder;
      ASSERT_NO_FATAL_FAILURE(arrange(folder));
      const auto delay =
          std::chrono::microseconds(rng() % static_cast<unsigned>(length.count() * 11 / 10 + 1));
      const pid_t child = startQuillbox(folder);
      ASSERT_GT(child, 0);
      std::this_thread::sleep_for(delay);
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
      std::filesystem::remove(folder.file("input"));
      const std::string now = folder.read("qbox11.qbl");
      std::string state = now == before  ? "old record"
                          : now == after ? "new record"
                                         : "torn record";
      for (const std::string& name : folder.entries()) {
        if (name.find(".journal") != std::string::npos) {
          // Whole once its last line, "end=" and the checksum, is written.
          const std::string journal = folder.read(name);
          const bool whole =
              journal.size() > 21 && journal.compare(journal.size() - 21, 4, "end=") == 0;
          state += whole ? ", whole journal" : ", partial journal";
        }
        if (name.find(".tmp") != std::string::npos) state += ", temporary file";
      }
      ++left[state];
      const ProcessResult next = quillbox(folder, "\nn\n");
      const std::string seen = folder.read("qbox11.qbl");
      EXPECT_TRUE(seen == before || seen == after) << way << ", iteration " << iteration;
      EXPECT_HAS_ROWS(next.output, seen == before
                                       ? "You have recorded 2999 files.  Maximum capacity is 3000."
                                       : "You have recorded 3000 files.  Maximum capacity is 3000.")
          << way << ", iteration " << iteration;
      const std::vector<std::string> expected =
          linked ? std::vector<std::string>{"other.qbl", "qbox11.qbl"}
                 : std::vector<std::string>{"qbox11.qbl"};
      EXPECT_EQ(folder.entries(), expected) << way << ", iteration " << iteration;
      if (linked) {
        EXPECT_EQ(folder.read("other.qbl"), seen) << way << ", iteration " << iteration;
      }
    }
    std::printf("%s: killed %d times within %lld us of the start:", way, iterations,
                static_cast<long long>(length.count() * 11 / 10));
    for (const auto& [state, count] : left) std::printf(" %s %d;", state.c_str(), count);
    std::printf("\n");
  }
}

// `make` writes straight to the path, so a huge file need not first be built as one string in the
// test.
struct HugeCase {
  const char* name;
  std::function<void(const std::string& path)> make;
};

TEST(Faults, HostileRecordFilesGiveTheNoticeInBoundedMemory) {
  const HugeCase cases[] = {
      {"oneLineOf300MB",
       [](const std::string& path) {
         // Written in pieces of 1 MiB. A child's peak can include what the test process held when
         // it was forked, so a 300 MB string here would spoil the measurement.
         std::ofstream out(path, std::ios::binary);
         out << "\"";
         const std::string chunk(1 << 20, 'x');
         for (int i = 0; i < 300; ++i) out << chunk;
       }},
      {"onlyCtrlZ",
       [](const std::string& path) { std::ofstream(path) << std::string(4096, '\x1A'); }},
      {"count3001",
       [](const std::string& path) { std::ofstream(path, std::ios::binary) << recordOf(3001); }},
      {"nulBytes",
       [](const std::string& path) {
         std::ofstream(path, std::ios::binary) << std::string(100000, '\0');
       }},
  };
  // Memory is bounded when a hostile file costs no more than a small one.
  // The sanitizers' allocator holds freed blocks back for a while and adds
  // its own bookkeeping, so its figures vary by a few megabytes from run to
  // run; a file read whole would still cost hundreds.
#ifdef QB_SANITIZED
  constexpr long MarginKb = 8192;
#else
  // In kB, the unit of the peak figures: 2 MiB above the baseline, far below the 300 MB of the
  // largest file.
  constexpr long MarginKb = 2048;
#endif
  long baselineKb = 0;
  {
    ScratchFolder folder;
    folder.write("qbox11.qbl", Starter);
    // Measured with the same program on this machine, so the limit needs no fixed figure for the
    // program's own size.
    baselineKb = quillbox(folder, "\nn\n").maxResidentKb;
  }
  for (const HugeCase& c : cases) {
    ScratchFolder folder;
    c.make(folder.file("qbox11.qbl"));
    // The one Enter answers the notice; the input then ends, which is why the report names the
    // load step.
    const ProcessResult run = quillbox(folder, "\n");
    EXPECT_EQ(run.exitStatus, 0) << c.name;
    EXPECT_HAS_ROWS(run.output, "Fatal error in data entry.  Hit <Enter>\n" +
                                    reportLine({FailureCode::InputPastEndOfFile, steps::Load}) +
                                    "\n")
        << c.name;
    EXPECT_LT(run.maxResidentKb, baselineKb + MarginKb) << c.name << ", baseline " << baselineKb;
    // Puts the peak into the test report as well, where it can be compared from run to run.
    RecordProperty(std::string(c.name) + "_peak_kb", std::to_string(run.maxResidentKb));
    std::printf("%s: peak resident memory %ld kB (a small record: %ld kB)\n", c.name,
                run.maxResidentKb, baselineKb);
  }
}

}  // namespace
}  // namespace qb::test
