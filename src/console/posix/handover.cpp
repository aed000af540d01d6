#include "console/posix/handover.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <iterator>

#include "console/posix/renderer.h"
#include "console/posix/startable.h"
#include "console/posix/tty.h"
#include "console/posix/wakepipe.h"
#include "console/signals.h"

// posix_spawn_file_actions_addtcsetpgrp_np() came with glibc 2.35; without
// it the other program shares this program's process group.  The build
// checks for it (QB_HAVE_SPAWN_TCSETPGRP, 0 with QB_PORTABLE_FALLBACKS).
#if defined(QB_HAVE_SPAWN_TCSETPGRP) && QB_HAVE_SPAWN_TCSETPGRP
#define QB_SPAWN_CAN_SET_FOREGROUND 1
#else
#define QB_SPAWN_CAN_SET_FOREGROUND 0
#endif

namespace qb {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto Grace = std::chrono::milliseconds(500);

// What the signal handlers of the wait share with it.
int wakePipe[2] = {-1, -1};
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void poke() {
  const char byte = 'x';
  [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], &byte, 1);
}

void noteSignal(int sig) {
  const int savedErrno = errno;
  int none = 0;
  pendingSignal.compare_exchange_strong(none, sig);
  poke();
  errno = savedErrno;
}

void childChanged(int) {
  const int savedErrno = errno;
  poke();
  errno = savedErrno;
}

// The signals the wait takes over, put back as they were when it ends.
class WaitSignals {
 public:
  // `ownGroup`: the other program has a process group of its own, so a
  // SIGINT or SIGQUIT here comes from outside, not from the keyboard.
  explicit WaitSignals(bool ownGroup) {
    for (int sig : TerminatingSignals) {
      if (signalIgnored(sig)) continue;  // ignored from the start (nohup), or SIGXFSZ
      const bool typedForTheOther = (sig == SIGINT || sig == SIGQUIT) && !ownGroup;
      take(sig, typedForTheOther ? SIG_IGN : noteSignal);
    }
    take(SIGCHLD, childChanged);
  }
  ~WaitSignals() {
    for (std::size_t i = 0; i < count_; ++i) sigaction(signals_[i], &previous_[i], nullptr);
  }
  WaitSignals(const WaitSignals&) = delete;
  WaitSignals& operator=(const WaitSignals&) = delete;

 private:
  void take(int sig, void (*handler)(int)) {
    struct sigaction action {};
    sigfillset(&action.sa_mask);
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    signals_[count_] = sig;
    sigaction(sig, &action, &previous_[count_]);
    ++count_;
  }

  int signals_[std::size(TerminatingSignals) + 1] = {};
  struct sigaction previous_[std::size(TerminatingSignals) + 1];
  std::size_t count_ = 0;
};

// Blocks `signals` while it lives.
class Blocked {
 public:
  explicit Blocked(const sigset_t& signals) { sigprocmask(SIG_BLOCK, &signals, &previous_); }
  ~Blocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  Blocked(const Blocked&) = delete;
  Blocked& operator=(const Blocked&) = delete;

 private:
  sigset_t previous_;
};

sigset_t setOf(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  return set;
}

// Makes `group` the terminal's foreground group.  A process in the
// background that does so would be stopped by SIGTTOU, unless it is
// blocked.
bool giveTerminal(int fd, pid_t group) {
  const Blocked noStop(setOf(SIGTTOU));
  return tcsetpgrp(fd, group) == 0;
}

// Starts the program, in a process group of its own made the terminal's
// foreground group when `terminalFd` is not -1.
int spawn(pid_t& child, int terminalFd, const char* path, char* const argv[], char* const envp[]) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // What this program ignores only for itself goes back to the default;
  // what it was started with ignored stays so.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : TerminatingSignals) {
    if (!signalIgnored(sig)) sigaddset(&defaults, sig);
  }
  for (int sig : {SIGXFSZ, SIGPIPE, SIGCHLD, SIGWINCH, SIGTSTP, SIGTTIN, SIGTTOU}) {
    sigaddset(&defaults, sig);
  }
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
#if QB_SPAWN_CAN_SET_FOREGROUND
  if (terminalFd >= 0) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
    // Done in the child after it has its group, with every signal blocked
    // until the program is started, SIGTTOU included.
    posix_spawn_file_actions_addtcsetpgrp_np(&actions, terminalFd);
  }
#else
  (void)terminalFd;
#endif
  posix_spawnattr_setflags(&attributes, flags);
  const int error = posix_spawn(&child, path, &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error;
}

void drainWakePipe() {
  char drain[64];
  while (::read(wakePipe[0], drain, sizeof drain) > 0) {
  }
}

void sleepUntilPoked(int timeoutMs) {
  pollfd p{wakePipe[0], POLLIN, 0};
  poll(&p, 1, timeoutMs);
  drainWakePipe();
}

// Ends the other program (its whole group when it has one) and reaps it.
void endChild(pid_t child, bool ownGroup) {
  const pid_t target = ownGroup ? -child : child;
  kill(target, SIGTERM);
  kill(target, SIGCONT);  // a stopped process takes SIGTERM only when it goes on
  const auto deadline = Clock::now() + Grace;
  bool reaped = false;
  while (Clock::now() < deadline) {
    if (!reaped) {
      int status = 0;
      const pid_t r = waitpid(child, &status, WNOHANG);
      reaped = r == child || (r < 0 && errno == ECHILD);
    }
    // The group may outlive its leader.
    if (reaped && (!ownGroup || kill(target, 0) != 0)) return;
    sleepUntilPoked(10);
  }
  kill(target, SIGKILL);
  if (!reaped) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// The other program has stopped: this one stops too, with the terminal in
// its normal mode, and goes on together with it.
void stopWithChild(Tty& tty, int fd, pid_t child, const termios& normalMode) {
  termios childMode{};
  const bool haveMode = tcgetattr(fd, &childMode) == 0;
  giveTerminal(fd, getpgrp());
  {
    const Blocked noStop(setOf(SIGTTOU));
    tcsetattr(fd, TCSADRAIN, &normalMode);
  }
  // A terminal in line mode has no scroll region of ours.
  if (!tty.lineMode()) tty.write(Renderer::regionWhileStopped());
  // Stops until a shell continues the job; discarded where no shell
  // controls jobs (an orphaned process group).
  std::raise(SIGTSTP);
  if (!tty.lineMode()) {
    int rows = ScreenRows;
    int columns = ScreenColumns;
    tty.size(rows, columns);  // resized meanwhile, perhaps
    tty.write(Renderer::regionForHandOver(rows));
  }
  if (haveMode) {
    const Blocked noStop(setOf(SIGTTOU));
    tcsetattr(fd, TCSADRAIN, &childMode);
  }
  giveTerminal(fd, child);
  kill(-child, SIGCONT);
}

}  // namespace

CommandEnd runOnTerminal(Tty* tty, const char* path, char* const argv[], char* const envp[]) {
  CommandEnd end;
  // Told here, whatever posix_spawn would make of it.
  end.startError = notStartable(path);
  if (end.startError != 0) return end;
  if (makeWakePipe(wakePipe) != 0) {
    end.startError = errno;
    return end;
  }
  pendingSignal = 0;
  // Only a program in the terminal's foreground can give the terminal away.
  int fd = tty != nullptr && QB_SPAWN_CAN_SET_FOREGROUND ? tty->terminalFd() : -1;
  if (fd >= 0 && tcgetpgrp(fd) != getpgrp()) fd = -1;
  termios normalMode{};
  if (fd >= 0 && tcgetattr(fd, &normalMode) != 0) fd = -1;

  // No signal is taken before the wait's handlers are in place.
  sigset_t held;
  sigemptyset(&held);
  for (int sig : TerminatingSignals) sigaddset(&held, sig);
  sigaddset(&held, SIGCHLD);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  pid_t child = 0;
  bool ownGroup = false;
  if (fd >= 0) {
    end.startError = spawn(child, fd, path, argv, envp);
    ownGroup = end.startError == 0;
    // A start that failed may have given the terminal away already.
    if (!ownGroup) giveTerminal(fd, getpgrp());
  }
  // Without a group of its own (the terminal could not be given to one,
  // say), as a plain child.
  if (!ownGroup) end.startError = spawn(child, -1, path, argv, envp);
  {
    const WaitSignals signals(ownGroup);
    sigprocmask(SIG_SETMASK, &before, nullptr);  // what came meanwhile is noted now
    while (end.startError == 0) {
      if (pendingSignal.load() != 0) {
        endChild(child, ownGroup);
        break;
      }
      int status = 0;
      const pid_t changed = waitpid(child, &status, WNOHANG | WUNTRACED);
      if (changed == child && WIFSTOPPED(status)) {
        if (ownGroup) stopWithChild(*tty, fd, child, normalMode);
        continue;
      }
      if (changed == child || (changed < 0 && errno != EINTR)) break;
      sleepUntilPoked(-1);
    }
    if (ownGroup) giveTerminal(fd, getpgrp());
    end.signal = pendingSignal.load();
  }
  for (int& p : wakePipe) {
    close(p);
    p = -1;
  }
  return end;
}

}  // namespace qb
