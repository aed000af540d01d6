/*
 * Feeds a console from a queue of scripted steps and turns screens into comparable text. A step is
 * a key or an action; actions at the front run when the console next asks for a key, which is how
 * snap() takes its picture at the right moment. screenPicture and picture bring the real and the
 * expected screen to the same form.
 */
#include "support/test_console.h"

#include "console/failure.h"

namespace qb::test {

ScriptedKeys& ScriptedKeys::type(std::string_view bytes) {
  // The cast keeps bytes above 127 from becoming negative.
  for (char c : bytes) key(Key::typed(static_cast<unsigned char>(c)));
  return *this;
}

ScriptedKeys& ScriptedKeys::line(std::string_view bytes) { return type(bytes).enter(); }

ScriptedKeys& ScriptedKeys::key(Key k) {
  keys_.push_back({k, nullptr});
  return *this;
}

ScriptedKeys& ScriptedKeys::snap() {
  return then([this] {
    if (screen != nullptr) pictures.push_back(screenPicture(*screen));
  });
}

ScriptedKeys& ScriptedKeys::then(std::function<void()> action) {
  keys_.push_back({Key{}, std::move(action)});
  return *this;
}

void ScriptedKeys::runActions() {
  while (!keys_.empty() && keys_.front().action) {
    // Taken off the queue before it runs, so an action may itself add steps.
    const auto action = std::move(keys_.front().action);
    keys_.pop_front();
    action();
  }
}

Key ScriptedKeys::readKey() {
  runActions();
  if (keys_.empty()) raiseFailure(FailureCode::InputPastEndOfFile);
  const Key k = keys_.front().key;
  keys_.pop_front();
  return k;
}

void ScriptedKeys::waitForAnyKey() {
  ++keyWaits;
  runActions();
  // Unlike readKey, an empty queue is no failure here.
  if (!keys_.empty()) keys_.pop_front();
}

void MemoryDisplay::takeBack(Screen&, int& row, int& column) {
  row = commandRow;
  column = commandColumn;
}

std::string screenPicture(const Screen& screen) {
  std::string out;
  for (int r = 1; r <= ScreenRows; ++r) {
    out += screen.rowTrimmed(r);
    if (r < ScreenRows) out += '\n';
  }
  return out;
}

std::string picture(std::string_view rows) {
  if (!rows.empty() && rows.front() == '\n') rows.remove_prefix(1);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < rows.size()) {
    std::size_t end = rows.find('\n', start);
    if (end == std::string_view::npos) end = rows.size();
    std::string row(rows.substr(start, end - start));
    const auto last = row.find_last_not_of(' ');
    // For a row of blanks nothing is found and the whole row goes.
    row.erase(last == std::string::npos ? 0 : last + 1);
    lines.push_back(row);
    start = end + 1;
  }
  // Fills up with empty rows, and also drops rows beyond the screen's height.
  lines.resize(ScreenRows);
  std::string out;
  for (int r = 0; r < ScreenRows; ++r) {
    out += lines[static_cast<std::size_t>(r)];
    if (r + 1 < ScreenRows) out += '\n';
  }
  return out;
}

}  // namespace qb::test
