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

TEST(Shortcuts, WhichRepliesAreShortcutWords) {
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
    EXPECT_EQ(shortcutFor(reply), expected) << reply;
  }
}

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
    had_ = old != nullptr;
    if (had_) old_ = old;
    char pattern[] = "/tmp/quillbox-comspec-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (had_) {
      ::setenv("COMSPEC", old_.c_str(), 1);
    } else {
      ::unsetenv("COMSPEC");
    }
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  std::string old_;
  bool had_ = false;
};

TEST_F(Comspec, InterpreterGetsSlashCAndTheCommandTextAsTwoArguments) {
  const std::string script = dir_ + "/fake.sh";
  const std::string args = dir_ + "/args";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" << args << "'\n";
  }
  ::chmod(script.c_str(), 0755);
  ::setenv("COMSPEC", script.c_str(), 1);
  EXPECT_EQ(interpreterPath(), script);
  test::TestConsole tc;
  SpawnCommandRunner runner;
  runner.run(tc.console, "dir *.gif/w");
  std::ifstream in(args);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[/C][dir *.gif/w]");
  EXPECT_EQ(tc.display.handOvers, 1);
}

TEST_F(Comspec, InterpreterThatCannotStartIsAnIllegalFunctionCall) {
  const std::string missing = dir_ + "/no-such-interpreter";
  ::setenv("COMSPEC", missing.c_str(), 1);
  test::TestConsole tc;
  SpawnCommandRunner runner;
  enterStep(58);
  try {
    runner.run(tc.console, "dir/w/p");
    ADD_FAILURE() << "a missing interpreter was started";
  } catch (const Failure& f) {
    EXPECT_EQ(f.code, FailureCode::IllegalFunctionCall);
    EXPECT_EQ(f.step, 58);
  }
}

TEST_F(Comspec, EmptyComspecAndOverlongCommandsAreRefused) {
  ::setenv("COMSPEC", "", 1);
  test::TestConsole tc;
  SpawnCommandRunner runner;
  EXPECT_THROW(runner.run(tc.console, "dir/w/p"), Failure);
  EXPECT_THROW(runner.run(tc.console, std::string(125, 'x')), Failure);
}

TEST_F(Comspec, WithoutComspecOurOwnInterpreterBesideTheProgram) {
  ::unsetenv("COMSPEC");
  // The test binary lives in the build's tests/ folder; the default is found
  // relative to the running executable.
  const std::string path = interpreterPath();
  EXPECT_NE(path.find("quillbox-cmd"), std::string::npos) << path;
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
    const std::string path = helperPath(c.programFolder, c.places, [&](const std::string& p) {
      asked.push_back(p);
      return p == c.executableBeside;
    });
    EXPECT_EQ(path, c.expected) << c.name;
    for (const std::string& p : asked) {
      EXPECT_EQ(p.front(), '/') << c.name << ": looked at " << p;
    }
  }
}

}  // namespace
}  // namespace qb
