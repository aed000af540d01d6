#include "entry/driver.h"

#include <algorithm>
#include <new>
#include <string>

#include "console/failure.h"
#include "console/report.h"
#include "console/steps.h"
#include "console/textform.h"
#include "entry/review.h"
#include "entry/sorting.h"
#include "listing/listing.h"
#include "record/recordfile.h"

namespace qb {

namespace {

constexpr std::string_view Title = "Quillbox, version 1.1";
constexpr std::string_view HintLine =
    "Enter DIR, GIF, ZIP, EXE, PCX, ARJ, TXT, DOC, STY, or ARC for a directory.";
constexpr int RecordWarningThreshold = 2995;
constexpr int RoomBase = 3001;
constexpr int SessionWarningThreshold = 194;
constexpr int SessionBase = 200;

void printLine(Console& console, std::string_view text) {
  console.printText(text);
  console.newLine();
}

class Run {
 public:
  Run(const Services& services, Record& record)
      : s_(services), con_(services.console), r_(record) {}

  // The whole road of one run attempt.
  void go() {
    enterStep(steps::Start);
    con_.clearScreen();
    printLine(con_, Title);
    loadRecord(con_, s_.fs, r_);
    welcome();

    ReviewChoice choice = ReviewChoice::MoreEntries;
    while (choice == ReviewChoice::MoreEntries) {
      enterNames();
      choice = review(con_, r_);
    }
    if (choice == ReviewChoice::Confirmed) {
      const std::vector<Text> typed = namesOfThisRun();
      sortRecord(con_, r_);
      if (askToSave(con_, r_)) tellSaved(saveRecord(s_.fs, r_, typed, &con_));
    }
    if (choice != ReviewChoice::Quit) recordListing(con_, s_.fs, r_);
    closing();
  }

 private:
  void welcome() {
    enterStep(steps::Welcome);
    con_.clearScreen();
    printLine(con_, Title);
    con_.newLine();
    printLine(con_, "You have recorded " + bareNumber(r_.recordCount) +
                        " files.  Maximum capacity is 3000.");
    if (r_.loaded.unused.count > 0) printLine(con_, unusedJournalsLine());
    if (r_.loaded.cannotBeSaved) {
      printLine(con_, std::string(RecordFileName) +
                          " may not be written: names typed now cannot be saved.");
    }
    con_.newLine();
  }

  // The journals the load left as they are: the first by name and owner.
  std::string unusedJournalsLine() const {
    const UnusedJournals& unused = r_.loaded.unused;
    std::string owner = s_.fs.userName(unused.firstOwner).substr(0, 32);
    if (owner.empty()) owner = "user " + std::to_string(unused.firstOwner);
    std::string line = "Not used: " + unused.first + " of " + owner;
    if (unused.count > 1) line += ", and " + std::to_string(unused.count - 1) + " more";
    return line + ".";
  }

  // Until sorting, the names of this run are the last sessionCount ones.
  std::vector<Text> namesOfThisRun() const {
    const int count = slotOf(r_.recordCount);
    const int first = count - slotOf(r_.sessionCount) + 1;
    std::vector<Text> names;
    for (int position = std::max(first, 1); position <= count; ++position) {
      names.push_back(r_.list[position]);
    }
    return names;
  }

  // The one line a save that found the file changed since the load prints
  // before the listing question.
  void tellSaved(const SaveOutcome& outcome) {
    const std::string file = RecordFileName;
    switch (outcome.kind) {
      case SaveOutcome::Kind::Saved: break;
      case SaveOutcome::Kind::Merged:
        printLine(con_, file + " was changed since it was loaded; its names were kept.");
        break;
      case SaveOutcome::Kind::NamesDoNotFit:
        printLine(con_,
                  "Not saved: " + file + " was changed since it was loaded and " +
                      std::to_string(outcome.namesOver) +
                      (outcome.namesOver == 1 ? " name does not fit." : " names do not fit."));
        break;
    }
  }

  // The entry loop: the limit checks, then one slot after another, until
  // an empty reply or a limit notice.  The checks come first because they
  // also follow "M" in the review (and a full record is full at the start).
  void enterNames() {
    while (!limitReached() && acceptName()) {
    }
  }

  void hint() {
    enterStep(steps::Hint);
    printLine(con_, HintLine);
    con_.newLine();
  }

  void warnings() {
    if (r_.recordCount > RecordWarningThreshold) {
      con_.newLine();
      con_.printText("WARNING: You have room for only");
      con_.printNumber(RoomBase - r_.recordCount);
      printLine(con_, "more filenames!");
    }
    if (r_.sessionCount > SessionWarningThreshold) {
      con_.newLine();
      con_.printText("WARNING: You may add only");
      con_.printNumber(SessionBase - r_.sessionCount);
      printLine(con_, "more filenames for this session!");
    }
  }

  // One error prompt for a refused reply, then the same slot again.
  void refuse(int step, std::string_view prompt) {
    enterStep(step);
    con_.newLine();
    r_.answer = con_.inputString(prompt);
    con_.newLine();
  }

  // Steps from the next slot up to an accepted name (true) or an empty
  // reply (false), which gives the slot back.
  bool acceptName() {
    r_.recordCount += 1;
    if (r_.sessionCount == 0) hint();
    for (;;) {
      warnings();
      for (;;) {
        enterStep(steps::EntryPrompt);
        const int slot = slotOf(r_.recordCount);
        con_.printText("Enter filename #" + bareNumber(r_.recordCount));
        r_.list[slot] = con_.inputString(" (or <Enter> to continue): ");
        const Text& reply = r_.list[slot];

        enterStep(steps::ExtensionListing);
        Shortcut shortcut = shortcutFor(reply);
        if (shortcut == Shortcut::Dir) enterStep(steps::DirListing);
        if (shortcut != Shortcut::None) {
          s_.commands.run(con_, commandTextFor(shortcut, reply));
          hint();
          break;  // the warnings again, then the same slot
        }
        if (reply.empty()) {
          r_.recordCount -= 1;
          return false;
        }
        if (reply.size() > MaxNameLength) {
          refuse(steps::TooLong, "ERROR: Too many characters in filename.  Hit <Enter>: ");
          continue;
        }
        if (hasForbiddenByte(reply)) {
          refuse(steps::ForbiddenCharacter,
                 "ERROR: No quotes or Ctrl+Z in a filename.  Hit <Enter>: ");
          continue;
        }
        enterStep(steps::AcceptName);
        r_.list[slot] = upperCase(reply);
        r_.sessionCount += 1;
        return true;
      }
    }
  }

  // A full record or a full session: the notice and its reply (true).
  bool limitReached() {
    if (r_.recordCount >= MaxRecords) {
      enterStep(steps::FullRecord);
      con_.newLine();
      printLine(con_, "Maximum file capacity (3000) has been reached.");
      r_.answer =
          con_.inputString("See documentation for instructions.  Hit <Enter> to continue: ");
      return true;
    }
    if (r_.sessionCount == MaxSessionEntries) {
      enterStep(steps::FullSession);
      con_.newLine();
      printLine(con_, "Maximum input capacity (200) has been reached.");
      con_.newLine();
      printLine(con_, "Save the data you've entered,");
      printLine(con_, "and run the program again if you need to add more.");
      con_.newLine();
      r_.answer = con_.inputString("Hit <Enter> to continue: ");
      return true;
    }
    return false;
  }

  void closing() {
    enterStep(steps::Closing);
    con_.clearScreen();
    printLine(con_, "End of program.");
    con_.newLine();
    for (std::string_view line : closingNotice()) printLine(con_, line);
  }

  Services s_;
  Console& con_;
  Record& r_;
};

}  // namespace

const std::vector<std::string_view>& closingNotice() {
  static const std::vector<std::string_view> lines = {
      "Quillbox 1.1 was written by the Quillbox project in 2026.",
      "Copyright (c) 2026 The Quillbox project. All rights reserved.",
      "",
      "You may use, copy, change and pass on this program on the",
      "terms of the BSD 2-Clause licence that comes with it.  Send",
      "your contributions to the address that follows.",
      "",
      "The Quillbox project",
      "No postal address: reach the project through the issue",
      "tracker of the place where you found this copy.",
      "",
      "This program is offered as is, without warranty of any kind.",
      "Its makers take no responsibility for lost or damaged data.",
      "You may pass on the distribution archive, changed or not,",
      "as its licence allows.  Comments, suggestions and error",
      "reports are welcome through the project's issue tracker.",
      "",
      "Everyone who contributes can hear of program updates by",
      "following the project where this copy was found.",
      "",
      "Thank you for your support!",
  };
  return lines;
}

void runProgram(const Services& services) {
  Console& console = services.console;
  try {
    for (;;) {
      Record record;  // a fresh record for every attempt
      try {
        Run(services, record).go();
        break;
      } catch (const RestartRun&) {
        continue;
      }
    }
  } catch (const Failure& failure) {
    reportFailure(console, failure);
  } catch (const BreakRequest&) {
    endAfterBreak(console);
  } catch (const std::bad_alloc&) {
    reportFailure(console, Failure{FailureCode::OutOfStringSpace, currentStep()});
  }
  console.finish();
}

}  // namespace qb
