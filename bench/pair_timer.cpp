// Times whole runs of programs side by side: round after round each
// command runs once, the order turned by one each round, with a file put
// back (written and flushed to the disk) before each run, untimed.  A run
// is timed inside this process, from just before it is spawned to just
// after it is waited for, so no shell or clock process is in the figure.
//
//   quillbox_pair_timer ROUNDS WARMUP SAVED LIVE -- NAME INPUT [VAR=VALUE...] PROGRAM [ARG...]
//                                              [-- NAME INPUT ...]
//
// SAVED is copied over LIVE before every run ("-" "-": nothing to put
// back); INPUT is the run's standard input; its output goes to /dev/null.
// Prints, per command, the median wall time and peak memory, and for each
// command after the first the median of the per-round ratios of the first
// command's time to its time.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string name;
  std::string input;
  std::vector<std::string> settings;  // VAR=VALUE
  std::vector<std::string> argv;
  std::vector<double> wallUs;
  std::vector<long> peakKb;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "quillbox_pair_timer: %s\n", what.c_str());
  std::exit(2);
}

void putBack(const std::string& saved, const std::string& live) {
  if (saved == "-") return;
  const int in = open(saved.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(live.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0) fail("cannot put back " + live);
  char buffer[1 << 16];
  for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) {
    if (write(out, buffer, static_cast<std::size_t>(n)) != n) fail("cannot write " + live);
  }
  // On the disk before the run, so that the run's own flush pays only for
  // its own writes.
  if (fsync(out) != 0) fail("cannot flush " + live);
  close(in);
  close(out);
}

bool isSetting(const std::string& word) {
  const auto eq = word.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  for (std::size_t i = 0; i < eq; ++i) {
    const char c = word[i];
    if (!(c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
          (i > 0 && c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

// The environment with the command's settings in place of the same names.
std::vector<std::string> environmentFor(const Command& command) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& s : command.settings) {
      replaced = replaced || entry.compare(0, s.find('=') + 1, s, 0, s.find('=') + 1) == 0;
    }
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), command.settings.begin(), command.settings.end());
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

void runOnce(Command& command, bool counted) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, command.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env = environmentFor(command);
  std::vector<char*> envp = pointers(env);
  std::vector<char*> argv = pointers(command.argv);
  pid_t pid = 0;
  int status = 0;
  rusage usage{};
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
    fail("cannot start " + command.argv[0]);
  }
  if (wait4(pid, &status, 0, &usage) != pid) fail("cannot wait for " + command.argv[0]);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(command.name + " did not exit with 0");
  if (!counted) return;
  command.wallUs.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  command.peakKb.push_back(usage.ru_maxrss);
}

template <typename T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 8 || std::strcmp(argv[5], "--") != 0) {
    fail("usage: ROUNDS WARMUP SAVED LIVE -- NAME INPUT [VAR=VALUE...] PROGRAM [ARG...] [-- ...]");
  }
  const int rounds = std::atoi(argv[1]);
  const int warmup = std::atoi(argv[2]);
  const std::string saved = argv[3];
  const std::string live = argv[4];
  std::vector<Command> commands;
  for (int i = 6; i < argc;) {
    Command c;
    if (i + 2 >= argc) fail("a command needs a name, an input and a program");
    c.name = argv[i++];
    c.input = argv[i++];
    while (i < argc && std::strcmp(argv[i], "--") != 0) {
      if (c.argv.empty() && isSetting(argv[i])) {
        c.settings.push_back(argv[i++]);
      } else {
        c.argv.push_back(argv[i++]);
      }
    }
    if (c.argv.empty()) fail("no program for " + c.name);
    commands.push_back(std::move(c));
    if (i < argc) ++i;  // the "--" between commands
  }
  if (rounds < 1 || commands.empty()) fail("nothing to run");

  const std::size_t n = commands.size();
  for (int round = -warmup; round < rounds; ++round) {
    const std::size_t turn = static_cast<std::size_t>(round + warmup) % n;
    for (std::size_t k = 0; k < n; ++k) {
      Command& c = commands[(k + turn) % n];
      putBack(saved, live);
      runOnce(c, round >= 0);
    }
  }

  std::printf("rounds: %d (after %d not counted)\n", rounds, warmup);
  for (const Command& c : commands) {
    std::printf("%-12s median %8.0f us, peak memory %6ld kB\n", c.name.c_str(), median(c.wallUs),
                median(c.peakKb));
  }
  for (std::size_t k = 1; k < n; ++k) {
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
      ratios.push_back(commands[0].wallUs[static_cast<std::size_t>(r)] /
                       commands[k].wallUs[static_cast<std::size_t>(r)]);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%s / %-12s median of per-round ratios %.3f (quartiles %.3f, %.3f)\n",
                commands[0].name.c_str(), commands[k].name.c_str(), median(ratios),
                ratios[ratios.size() / 4], ratios[ratios.size() * 3 / 4]);
  }
  return 0;
}
