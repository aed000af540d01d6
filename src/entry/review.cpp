#include "entry/review.h"

#include "console/failure.h"
#include "console/steps.h"
#include "console/textform.h"
#include "record/format.h"

namespace qb {

namespace {

bool isPausePoint(int line) { return line >= 21 && line <= 181 && line % 20 == 1; }

class Review {
 public:
  Review(Console& console, Record& record) : console_(console), record_(record) {}

  // The list and the question, again after a relisting and after each
  // fix, until the user answers or the fixes have deleted every name of
  // this run (only a fix changes the count).
  ReviewChoice go() {
    for (;;) {
      if (record_.sessionCount == 0) return ReviewChoice::NoNames;
      showList();
      switch (ask()) {
        case Answer::Yes: console_.newLine(); return ReviewChoice::Confirmed;
        case Answer::More: console_.newLine(); return ReviewChoice::MoreEntries;
        case Answer::Quit: return ReviewChoice::Quit;
        case Answer::List: break;
        case Answer::Fix: fix(); break;
      }
    }
  }

 private:
  enum class Answer { Yes, More, Quit, List, Fix };

  int firstPosition() const { return slotOf(record_.recordCount - record_.sessionCount + 1); }

  void showList() {
    enterStep(steps::ReviewList);
    console_.clearScreen();
    console_.printText("The filenames you just entered are:");
    console_.newLine();
    console_.newLine();
    int line = 0;
    const int last = slotOf(record_.recordCount);
    for (int p = firstPosition(); p <= last; ++p) {
      ++line;
      if (isPausePoint(line)) {
        console_.newLine();
        record_.answer = console_.inputString("Hit <Enter> to continue: ");
        console_.clearScreen();
        console_.printText("The filenames you just entered are: (cont.)");
        console_.newLine();
        console_.newLine();
      }
      console_.printText(bareNumber(static_cast<float>(p)) + " " + record_.list[p]);
      console_.newLine();
    }
  }

  Answer ask() {
    enterStep(steps::ReviewQuestion);
    console_.newLine();
    console_.printText("Is everything correct? (y/N)");
    console_.newLine();
    record_.answer = console_.inputString("(M for more entries, Q to quit, L to relist) ");
    if (answersYes(record_.answer)) return Answer::Yes;
    const Text upper = upperCase(record_.answer);
    if (textEqual(upper, "M")) return Answer::More;
    if (textEqual(upper, "Q")) return Answer::Quit;
    if (textEqual(upper, "L")) return Answer::List;
    return Answer::Fix;
  }

  // Asks which entry to fix, then its new data: replaced or deleted, or no
  // change for entry 0.
  void fix() {
    const float entry = askWhichEntry();
    if (entry != 0) replaceEntry(entry);
  }

  // The entry number, asked again until it is 0 or one of this run's.
  float askWhichEntry() {
    enterStep(steps::ReviewFix);
    for (;;) {
      console_.newLine();
      console_.printText("Fix which entry? (" +
                         bareNumber(record_.recordCount - record_.sessionCount + 1) + "-" +
                         bareNumber(record_.recordCount) + ", or 0 for no change");
      const float entry = console_.inputNumber(") ");
      // Checked as typed, before rounding: 57.6 is refused when 58 is first.
      if (entry == 0 || (entry >= record_.recordCount - record_.sessionCount + 1 &&
                         entry <= record_.recordCount)) {
        return entry;
      }
    }
  }

  // The entry's new data, asked again after each refused reply: an empty
  // reply deletes the entry, the rest move up.
  void replaceEntry(float entry) {
    const int slot = slotOf(entry);
    enterStep(steps::ReviewReplace);
    for (;;) {
      console_.newLine();
      console_.printText(bareNumber(entry) + " " + record_.list[slot]);
      console_.newLine();
      console_.printText("Enter new data for filename #" + bareNumber(entry));
      record_.list[slot] = console_.inputString(" (<Enter> to delete it) ");
      Text& data = record_.list[slot];
      if (data.empty()) {
        const int last = slotOf(record_.recordCount);
        for (int k = slot; k < last; ++k) record_.list[k] = std::move(record_.list[k + 1]);
        record_.list[last].clear();
        record_.recordCount -= 1;
        record_.sessionCount -= 1;
        return;
      }
      if (data.size() > MaxNameLength) {
        record_.answer =
            console_.inputString("ERROR: Filename has too many characters.  Hit <Enter> ");
        console_.newLine();
        continue;
      }
      if (hasForbiddenByte(data)) {
        record_.answer =
            console_.inputString("ERROR: Filename has a quote or Ctrl+Z in it.  Hit <Enter> ");
        console_.newLine();
        continue;
      }
      data = upperCase(data);
      return;
    }
  }

  Console& console_;
  Record& record_;
};

}  // namespace

ReviewChoice review(Console& console, Record& record) { return Review(console, record).go(); }

}  // namespace qb
