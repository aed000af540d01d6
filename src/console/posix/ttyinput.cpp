// The tty's reading: keys, the cursor report, and what was typed while
// another program had the terminal.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "console/failure.h"
#include "console/posix/renderer.h"
#include "console/posix/tty.h"
#include "console/posix/ttystate.h"

namespace qb {

using ttyimpl::state;

namespace {

constexpr int EscapeWaitMs = 50;
constexpr int CharacterWaitMs = 1000;
constexpr int CursorReportWaitMs = 200;
constexpr Key BreakKey = Key::typed(3);  // Ctrl+C, as raw mode delivers it

enum class Wake { Input, Timeout, Signal };

// Waits for input or a signal, up to `timeoutMs` (-1: no limit).
Wake waitForInput(int timeoutMs) {
  pollfd fds[2] = {{state.wakePipe[0], POLLIN, 0}, {state.inFd, POLLIN, 0}};
  const nfds_t count = state.inFd >= 0 ? 2 : 1;
  const int ready = poll(fds, count, timeoutMs);
  if (ready == 0) return Wake::Timeout;
  if (ready < 0) return Wake::Signal;
  if ((fds[0].revents & POLLIN) != 0) {
    char drain[64];
    while (::read(state.wakePipe[0], drain, sizeof drain) > 0) {
    }
    return Wake::Signal;
  }
  return Wake::Input;
}

enum class Read { Some, Nothing, End };

// Reads what has come into the decoder, each line feed as Enter when
// `lineFeedIsEnter`.
Read readInput(bool lineFeedIsEnter) {
  unsigned char buffer[256];
  const ssize_t n = ::read(state.inFd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN ? Read::Nothing : Read::End;
  if (n == 0) return Read::End;
  for (ssize_t i = 0; i < n; ++i) {
    state.decoder.feed(lineFeedIsEnter && buffer[i] == '\n' ? '\r' : buffer[i]);
  }
  return Read::Some;
}

// Moves the keys decoded so far behind those already waiting, so they keep
// the order they were typed in; the first cursor report among them, when
// `report` is given, goes there, and other reports are dropped (late
// answers).  While keys are dropped, those decoded now are thrown away, but
// the break key, and one beep says so.
void collectKeys(DecodedInput* report = nullptr) {
  bool dropped = false;
  while (const auto input = state.decoder.next()) {
    if (input->cursorReport) {
      if (report != nullptr && !report->cursorReport) *report = *input;
    } else if (state.dropKeys && input->key != BreakKey) {
      dropped = true;
    } else {
      state.keys.push_back(input->key);
    }
  }
  if (dropped && state.outFd >= 0) writeAll(state.outFd, Renderer::bell());
}

std::optional<Key> takeKey() {
  collectKeys();
  if (state.keys.empty()) return std::nullopt;
  const Key key = state.keys.front();
  state.keys.pop_front();
  return key;
}

// The milliseconds from now until `deadline`, at least 0.
int msUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

namespace ttyimpl {

bool takePendingAsTyped(bool lineFeedIsEnter) {
  if (state.inFd < 0) return true;
  for (;;) {
    pollfd p{state.inFd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    if (readInput(lineFeedIsEnter) != Read::Some) return false;
  }
}

}  // namespace ttyimpl

std::optional<Key> Tty::nextKey(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (const auto key = takeKey()) return key;
    int wait = timeoutMs < 0 ? -1 : msUntil(deadline);
    if (wait == 0) return std::nullopt;
    // An unfinished sequence: a lone ESC unless more comes soon.  The rest
    // of a character may take longer: a slow link can split it.
    const int restWait = state.decoder.pendingCharacter() ? CharacterWaitMs : EscapeWaitMs;
    const bool escapeWait = state.decoder.pending() && (wait < 0 || wait > restWait);
    if (escapeWait) wait = restWait;
    switch (waitForInput(wait)) {
      case Wake::Input:
        if (readInput(state.lineMode) == Read::End) raiseFailure(FailureCode::InputPastEndOfFile);
        // Keys thrown away get one beep for all that came in together,
        // however many reads they took (an end of the input found here is
        // found again by the next wait).
        if (state.dropKeys) ttyimpl::takePendingAsTyped(state.lineMode);
        break;
      case Wake::Timeout:
        if (!escapeWait) return std::nullopt;
        state.decoder.timeout();
        break;
      case Wake::Signal: return std::nullopt;
    }
  }
}

bool Tty::keyReady() {
  collectKeys();
  return !state.keys.empty();
}

void Tty::dropTypedKeys(bool drop) {
  if (drop && !state.dropKeys) collectKeys();  // decoded before: kept
  state.dropKeys = drop;
}

void Tty::discardInput() {
  tcflush(state.inFd, TCIFLUSH);
  state.decoder.reset();
  state.keys.clear();
}

bool Tty::cursorPosition(int& row, int& column) {
  row = column = 0;
  collectKeys();
  write(Renderer::cursorReportRequest());
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(CursorReportWaitMs);
  DecodedInput report;
  while (!report.cursorReport) {
    const int left = msUntil(deadline);
    if (left <= 0) break;
    const Wake woken = waitForInput(left);
    if (woken == Wake::Timeout) break;
    if (woken != Wake::Input) continue;
    if (readInput(false) == Read::End) break;
    collectKeys(&report);  // typed meanwhile: kept for nextKey()
  }
  if (!report.cursorReport) return false;
  row = report.row;
  column = report.column;
  return true;
}

}  // namespace qb
