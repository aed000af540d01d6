// Directory shortcuts: which replies are shortcut words, the command texts,
// and starting the interpreter.
#include "entry/shortcuts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/failure.h"
#include "support/test_console.h"

namespace qb {
namespace {

// The whole reply must be one of the words, in any letter case: "gif.zip", "zipx" and " gif"
// contain one and still give None. "bat" gives None too, so being a file extension is not enough.
TEST(Shortcuts, WhichRepliesAreShortcutWords) {
  // The last entry is split into two literals because a hex escape takes in every hex digit after
  // it: written as one, the "f" would become part of the escape.
  const std::pair<const char*, Shortcut> cases[] = {
      {"gif", Shortcut::Extension},
      {"GIF", Shortcut::Extension},
      {"Gif", Shortcut::Extension},
      {"txt", Shortcut::Extension},
      {"exe", Shortcut::Extension},
      {"zip", Shortcut::Extension},
      {"arj", Shortcut::Extension},
      {"pcx", Shortcut::Extension},
      {"doc", Shortcut::Extension},
      {"arc", Shortcut::Extension},
      {"sty", Shortcut::Extension},
      {"dir", Shortcut::Dir},
      {"DiR", Shortcut::Dir},
      {"gif.zip", Shortcut::None},
      {"dir *.zip", Shortcut::None},
      {"bat", Shortcut::None},
      {"zipx", Shortcut::None},
      {"", Shortcut::None},
      {" gif", Shortcut::None},  // the line input has already dropped such blanks
      {"g\xC9"
       "f",
       Shortcut::None},
  };
  for (const auto& [reply, expected] : cases) {
    // The reply is streamed in so that a failure names the row of the table it came from.
    EXPECT_EQ(shortcutFor(reply), expected) << reply;
  }
}

// An extension goes into the text in the case it was typed, so "Zip" gives "*.Zip". The Dir text
// is fixed: "DIR" still gives lower-case "dir/w/p".
TEST(Shortcuts, CommandTextsAreBuiltFromTheReplyAsTyped) {
  EXPECT_EQ(commandTextFor(Shortcut::Extension, "gif"), "dir *.gif/w");
  EXPECT_EQ(commandTextFor(Shortcut::Extension, "GIF"), "dir *.GIF/w");
  EXPECT_EQ(commandTextFor(Shortcut::Extension, "Zip"), "dir *.Zip/w");
  EXPECT_EQ(commandTextFor(Shortcut::Dir, "dir"), "dir/w/p");
  EXPECT_EQ(commandTextFor(Shortcut::Dir, "DIR"), "dir/w/p");
}

// COMSPEC set for one test, restored afterwards.
class Comspec : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("COMSPEC");
    // Unset and empty are different states of COMSPEC, and the tests below rely on both. A flag
    // beside the text lets TearDown put back the right one.
    had_ = old != nullptr;
    // Copied at once, because the pointer from getenv may not outlive the next setenv.
    if (had_) old_ = old;
    // A writable array, since mkdtemp replaces the X's in place; dir_ must therefore be taken from
    // it after the call.
    char pattern[] = "/tmp/quillbox-comspec-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Runs after a failed test as well. The environment belongs to the whole process, so a COMSPEC
  // left behind would reach the tests that follow.
  void TearDown() override {
    if (had_) {
      ::setenv("COMSPEC", old_.c_str(), 1);
    } else {
      ::unsetenv("COMSPEC");
    }
    std::filesystem::remove_all(dir_);
  }
  // An interpreter that writes its arguments, each in brackets, to a file
  // (read by `arguments()`), and COMSPEC naming it.
  std::string useRecordingInterpreter() {
    const std::string script = dir_ + "/fake.sh";
    {
      // The inner block closes the stream before the script is started: the text must be on disk,
      // and Linux refuses to execute a file that is still open for writing.
      std::ofstream out(script);
      // The quoted "$@" keeps argument borders visible: a text split at its blank would show as
      // [/C][dir][*.gif/w], not [/C][dir *.gif/w].
      out << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" << dir_ << "/args'\n";
    }
    ::chmod(script.c_str(), 0755);
    ::setenv("COMSPEC", script.c_str(), 1);
    return script;
  }
  // What the recording interpreter was given ("" when it never ran).
  std::string arguments() const {
    // A file that is not there leaves the stream failed, and the iterator then equals the end at
    // once, which gives the empty string.
    std::ifstream in(dir_ + "/args");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string dir_;
  std::string old_;
  bool had_ = false;
};

TEST_F(Comspec, InterpreterGetsSlashCAndTheCommandTextAsTwoArguments) {
  const std::string script = useRecordingInterpreter();
  EXPECT_EQ(interpreterPath(), script);
  test::TestConsole tc;
  SpawnCommandRunner runner;
  runner.run(tc.console, "dir *.gif/w");
  // Read straight after run() returns, so run() has to wait until the interpreter has ended.
  EXPECT_EQ(arguments(), "[/C][dir *.gif/w]");
  EXPECT_EQ(tc.display.handOvers, 1);
}

TEST_F(Comspec, InterpreterThatCannotStartIsAnIllegalFunctionCall) {
  // Each is told before any start, so also where posix_spawn cannot report
  // a failed exec.  The file without execute bits is refused to root too.
  const std::string folder = dir_ + "/folder";
  const std::string plain = dir_ + "/plain.sh";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::ofstream(plain) << "#!/bin/sh\necho listed\n";
  ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
  for (const std::string& path : {dir_ + "/no-such-interpreter", folder, plain}) {
    SCOPED_TRACE(path);
    ::setenv("COMSPEC", path.c_str(), 1);
    test::TestConsole tc;
    SpawnCommandRunner runner;
    enterStep(58);
    try {
      runner.run(tc.console, "dir/w/p");
      ADD_FAILURE() << "an interpreter that cannot start was started";
    } catch (const Failure& f) {
      EXPECT_EQ(f.code, FailureCode::IllegalFunctionCall);
      EXPECT_EQ(f.step, 58);
    }
  }
}

// An interpreter's own exit status 127 is its answer, not a failed start.
TEST_F(Comspec, InterpreterEndingWithStatus127HasStarted) {
  const std::string script = dir_ + "/ends127.sh";
  std::ofstream(script) << "#!/bin/sh\nexit 127\n";
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  ::setenv("COMSPEC", script.c_str(), 1);
  test::TestConsole tc;
  SpawnCommandRunner runner;
  EXPECT_NO_THROW(runner.run(tc.console, "dir"));
  EXPECT_EQ(tc.display.handOvers, 1);
}

// Set but empty is an error here, while an unset COMSPEC falls back to our own interpreter, as a
// later test shows.
TEST_F(Comspec, EmptyComspecIsRefused) {
  ::setenv("COMSPEC", "", 1);
  test::TestConsole tc;
  SpawnCommandRunner runner;
  enterStep(57);
  try {
    runner.run(tc.console, "dir *.gif/w");
    ADD_FAILURE() << "an empty COMSPEC was started";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code, FailureCode::IllegalFunctionCall);
    EXPECT_EQ(f.step, 57);
  }
  // The refusal has to come before the display is handed over.
  EXPECT_EQ(tc.display.handOvers, 0);
}

TEST_F(Comspec, CommandTextsUpTo124CharactersRun) {
  useRecordingInterpreter();
  // The limit is inclusive: 124 is the longest text that runs and 125 the first refused.
  const std::pair<std::size_t, bool> cases[] = {{124, true}, {125, false}, {300, false}};
  for (const auto& [length, runs] : cases) {
    // Without this, the refused 125 would still find the arguments recorded for 124.
    std::filesystem::remove(dir_ + "/args");
    test::TestConsole tc;
    SpawnCommandRunner runner;
    const std::string text(length, 'x');
    try {
      runner.run(tc.console, text);
      EXPECT_TRUE(runs) << length << " characters were run";
    } catch (const Failure& f) {
      EXPECT_FALSE(runs) << length << " characters were refused";
      EXPECT_EQ(f.code, FailureCode::IllegalFunctionCall) << length;
    }
    // For a refused text the empty result proves that the interpreter was not started at all, not
    // just that an error followed.
    EXPECT_EQ(arguments(), runs ? "[/C][" + text + "]" : "") << length;
    EXPECT_EQ(tc.display.handOvers, runs ? 1 : 0) << length;
  }
}

TEST_F(Comspec, WithoutComspecOurOwnInterpreterInLibexecBesideTheProgram) {
  ::unsetenv("COMSPEC");
  // The test binary lives in the build's tests/ folder, where no
  // quillbox-cmd stands beside it: the installed layout is taken, relative
  // to the running executable.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
  // A precondition: an interpreter beside the program would be chosen first, and the expectation
  // below would not hold.
  ASSERT_FALSE(std::filesystem::exists(exe.parent_path() / "quillbox-cmd"));
  // The ".." stays in the path; it is compared as text, not resolved.
  EXPECT_EQ(interpreterPath(), exe.parent_path().string() + "/../libexec/quillbox/quillbox-cmd");
}

// Where our own interpreter is taken from: beside the program, else the
// installed place relative to it or, for absolute folders and without
// the program's own path, the configured one; never the current folder.
TEST(HelperPath, FollowsTheProgramOrTheConfiguredFolder) {
  struct Case {
    const char* name;
    std::string programFolder;
    HelperPlaces places;
    std::string executableBeside;  // the one path that is executable
    std::string expected;
  };
  // The first folder is relative to the program's folder, the second is the absolute one used when
  // the program's folder is unknown. An empty first folder, as in the next line, leaves just the
  // absolute one.
  const HelperPlaces relative{"../libexec/quillbox", "/usr/libexec/quillbox"};
  const HelperPlaces absolute{"", "/opt/qbx/quillbox"};
  const Case cases[] = {
      {"build tree", "/src/build", relative, "/src/build/quillbox-cmd", "/src/build/quillbox-cmd"},
      {"installed, any prefix", "/tmp/stage/usr/bin", relative, "",
       "/tmp/stage/usr/bin/../libexec/quillbox/quillbox-cmd"},
      {"absolute libexec", "/tmp/stage/usr/bin", absolute, "", "/opt/qbx/quillbox/quillbox-cmd"},
      {"no /proc, relative folders", "", relative, "./quillbox-cmd",
       "/usr/libexec/quillbox/quillbox-cmd"},
      {"no /proc, absolute libexec", "", absolute, "quillbox-cmd",
       "/opt/qbx/quillbox/quillbox-cmd"},
      {"program in /", "/", relative, "/quillbox-cmd", "/quillbox-cmd"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    // Stands in for the check on disk: it notes each path asked about and says yes to a single
    // one, so no real file is needed.
    const std::string path = helperPath(c.programFolder, c.places, [&](const std::string& p) {
      asked.push_back(p);
      return p == c.executableBeside;
    });
    EXPECT_EQ(path, c.expected) << c.name;
    // A relative path would be looked up in the current folder. The two "no /proc" rows set such a
    // bait, "./quillbox-cmd" and "quillbox-cmd", which must not even be asked about.
    for (const std::string& p : asked) {
      EXPECT_EQ(p.front(), '/') << c.name << ": looked at " << p;
    }
  }
}

}  // namespace
}  // namespace qb
