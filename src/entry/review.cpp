/*
 * Lets the user check and correct the names of this run directly in the shared record, without a
 * working copy. The loop in go() shows the list, asks, and either returns a choice or calls fix().
 * Positions are worked out afresh from recordCount and sessionCount each time, so the two must
 * change together.
 */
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
  Review(Console& console, Record& record) : con_(console), r_(record) {}

  ReviewChoice go() {
    for (;;) {  // step 1: after every replacement or deletion
      // Tested again after each change, because deleting the only name leaves nothing to list or
      // confirm.
      if (r_.sessionCount == 0) return ReviewChoice::NoNames;
      for (;;) {  // step 2: the list from the top
        showList();
        const Answer a = ask();
        if (a == Answer::Yes) {
          con_.newLine();
          return ReviewChoice::Confirmed;
        }
        if (a == Answer::More) {
          con_.newLine();
          return ReviewChoice::MoreEntries;
        }
        if (a == Answer::Quit) return ReviewChoice::Quit;
        if (a == Answer::List) continue;
        if (fix()) break;  // changed: start again from step 1
      }
    }
  }

 private:
  enum class Answer { Yes, More, Quit, List, Fix };

  // With recordCount 58 and sessionCount 3 this is 56.
  int firstPosition() const { return slotOf(r_.recordCount - r_.sessionCount + 1); }

  void showList() {
    enterStep(steps::ReviewList);
    con_.clearScreen();
    con_.printText("The filenames you just entered are:");
    con_.newLine();
    con_.newLine();
    int line = 0;
    const int last = slotOf(r_.recordCount);
    for (int p = firstPosition(); p <= last; ++p) {
      ++line;
      if (isPausePoint(line)) {
        con_.newLine();
        r_.answer = con_.inputString("Hit <Enter> to continue: ");
        con_.clearScreen();
        con_.printText("The filenames you just entered are: (cont.)");
        con_.newLine();
        con_.newLine();
      }
      con_.printText(bareNumber(static_cast<float>(p)) + " " + r_.list[p]);
      con_.newLine();
    }
  }

  Answer ask() {
    enterStep(steps::ReviewQuestion);
    con_.newLine();
    con_.printText("Is everything correct? (y/N)");
    con_.newLine();
    r_.answer = con_.inputString("(M for more entries, Q to quit, L to relist) ");
    // Yes needs only the first letter, but M, Q and L must be the whole reply: "more" or an empty
    // reply leads to Fix.
    if (answersYes(r_.answer)) return Answer::Yes;
    const Text upper = upperCase(r_.answer);
    if (textEqual(upper, "M")) return Answer::More;
    if (textEqual(upper, "Q")) return Answer::Quit;
    if (textEqual(upper, "L")) return Answer::List;
    return Answer::Fix;
  }

  // Steps 4 and 5; true when a name was replaced or deleted, false when the
  // entry number was 0 (the list is shown again).
  bool fix() {
    enterStep(steps::ReviewFix);
    float entry = 0;
    for (;;) {
      con_.newLine();
      con_.printText("Fix which entry? (" + bareNumber(r_.recordCount - r_.sessionCount + 1) + "-" +
                     bareNumber(r_.recordCount) + ", or 0 for no change");
      entry = con_.inputNumber(") ");
      // Zero is taken before the range test, which would otherwise refuse it and ask again.
      if (entry == 0) return false;
      // Checked as typed, before rounding: 57.6 is refused when 58 is first.
      if (entry < r_.recordCount - r_.sessionCount + 1 || entry > r_.recordCount) continue;
      break;
    }
    const int slot = slotOf(entry);
    enterStep(steps::ReviewReplace);
    for (;;) {
      con_.newLine();
      con_.printText(bareNumber(entry) + " " + r_.list[slot]);
      con_.newLine();
      con_.printText("Enter new data for filename #" + bareNumber(entry));
      // The reply replaces the old name before it is checked, so after a refusal the prompt shows
      // the refused text.
      r_.list[slot] = con_.inputString(" (<Enter> to delete it) ");
      Text& data = r_.list[slot];
      if (data.empty()) {
        const int last = slotOf(r_.recordCount);
        // Closes the gap: deleting slot 56 of 58 moves 57 to 56 and 58 to 57, then clears 58. For
        // the last slot nothing moves.
        for (int k = slot; k < last; ++k) r_.list[k] = std::move(r_.list[k + 1]);
        r_.list[last].clear();
        // Lowering both counts keeps the first position in place: 58 - 3 + 1 and 57 - 2 + 1 are
        // both 56. Lowering one alone would shift the boundary to the loaded names.
        r_.recordCount -= 1;
        r_.sessionCount -= 1;
        return true;
      }
      if (data.size() > MaxNameLength) {
        r_.answer = con_.inputString("ERROR: Filename has too many characters.  Hit <Enter> ");
        con_.newLine();
        continue;
      }
      if (hasForbiddenByte(data)) {
        r_.answer = con_.inputString("ERROR: Filename has a quote or Ctrl+Z in it.  Hit <Enter> ");
        con_.newLine();
        continue;
      }
      data = upperCase(data);
      return true;
    }
  }

  Console& con_;
  Record& r_;
};

}  // namespace

ReviewChoice review(Console& console, Record& record) { return Review(console, record).go(); }

}  // namespace qb
