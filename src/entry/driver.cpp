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
// One above the capacity, because recordCount already includes the slot being filled when the
// warning shows: at 2996 the line says 3001 - 2996 = 5, for slots 2996 to 3000.
constexpr int RoomBase = 3001;
constexpr int SessionWarningThreshold = 194;
// No extra one here: sessionCount rises only when a name is accepted, so at 195 names 200 - 195 =
// 5 are still to come.
constexpr int SessionBase = 200;

void printLine(Console& console, std::string_view text) {
  console.printText(text);
  console.newLine();
}

class Run {
 public:
  Run(const Services& services, Record& record)
      : services_(services), console_(services.console), record_(record) {}

  // The whole road of one run attempt.
  void go() {
    enterStep(steps::Start);
    console_.clearScreen();
    printLine(console_, Title);
    loadRecord(console_, services_.fs, record_);
    welcome();

    ReviewChoice choice = ReviewChoice::MoreEntries;
    while (choice == ReviewChoice::MoreEntries) {
      enterNames();
      choice = review(console_, record_);
    }
    if (choice == ReviewChoice::Confirmed) {
      const std::vector<Text> typed = namesOfThisRun();
      sortRecord(console_, record_);
      if (askToSave(console_, record_))
        tellSaved(saveRecord(services_.fs, record_, typed, &console_));
    }
    if (choice != ReviewChoice::Quit) recordListing(console_, services_.fs, record_);
    closing();
  }

 private:
  void welcome() {
    enterStep(steps::Welcome);
    console_.clearScreen();
    printLine(console_, Title);
    console_.newLine();
    printLine(console_, "You have recorded " + bareNumber(record_.recordCount) +
                            " files.  Maximum capacity is 3000.");
    if (record_.loaded.unused.count > 0) printLine(console_, unusedJournalsLine());
    if (record_.loaded.cannotBeSaved) {
      printLine(console_, std::string(RecordFileName) +
                              " may not be written: names typed now cannot be saved.");
    }
    console_.newLine();
  }

  // The journals the load left as they are: the first by name and owner.
  std::string unusedJournalsLine() const {
    const UnusedJournals& unused = record_.loaded.unused;
    std::string owner = services_.fs.userName(unused.firstOwner).substr(0, 32);
    if (owner.empty()) owner = "user " + std::to_string(unused.firstOwner);
    std::string line = "Not used: " + unused.first + " of " + owner;
    if (unused.count > 1) line += ", and " + std::to_string(unused.count - 1) + " more";
    return line + ".";
  }

  // Until sorting, the names of this run are the last sessionCount ones.
  std::vector<Text> namesOfThisRun() const {
    const int count = slotOf(record_.recordCount);
    const int first = count - slotOf(record_.sessionCount) + 1;
    std::vector<Text> names;
    for (int position = std::max(first, 1); position <= count; ++position) {
      names.push_back(record_.list[position]);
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
        printLine(console_, file + " was changed since it was loaded; its names were kept.");
        break;
      case SaveOutcome::Kind::NamesDoNotFit:
        printLine(console_,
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
    // The order matters: acceptName() opens a new slot at once, so the limits must be tested
    // before it. A record full at the start gives its notice here, and the review then returns
    // NoNames.
    while (!limitReached() && acceptName()) {
    }
  }

  void hint() {
    enterStep(steps::Hint);
    printLine(console_, HintLine);
    console_.newLine();
  }

  void warnings() {
    if (record_.recordCount > RecordWarningThreshold) {
      console_.newLine();
      console_.printText("WARNING: You have room for only");
      console_.printNumber(RoomBase - record_.recordCount);
      printLine(console_, "more filenames!");
    }
    if (record_.sessionCount > SessionWarningThreshold) {
      console_.newLine();
      console_.printText("WARNING: You may add only");
      console_.printNumber(SessionBase - record_.sessionCount);
      printLine(console_, "more filenames for this session!");
    }
  }

  // One error prompt for a refused reply, then the same slot again.
  void refuse(int step, std::string_view prompt) {
    enterStep(step);
    console_.newLine();
    record_.answer = console_.inputString(prompt);
    console_.newLine();
  }

  enum class SlotReply { Accepted, Empty, Listed };

  // Steps from the next slot up to an accepted name (true) or an empty
  // reply (false), which gives the slot back.  A directory listing asked
  // for shows the warnings again before the same slot's prompt.
  bool acceptName() {
    record_.recordCount += 1;
    if (record_.sessionCount == 0) hint();
    for (;;) {
      warnings();
      switch (askForName()) {
        case SlotReply::Accepted: return true;
        case SlotReply::Empty: record_.recordCount -= 1; return false;
        case SlotReply::Listed: break;
      }
    }
  }

  // The slot's prompt, again after each refused reply, up to a name taken
  // into the slot, an empty reply or a listing.
  SlotReply askForName() {
    for (;;) {
      enterStep(steps::EntryPrompt);
      const int slot = slotOf(record_.recordCount);
      console_.printText("Enter filename #" + bareNumber(record_.recordCount));
      record_.list[slot] = console_.inputString(" (or <Enter> to continue): ");
      const Text& reply = record_.list[slot];

      enterStep(steps::ExtensionListing);
      const Shortcut shortcut = shortcutFor(reply);
      if (shortcut == Shortcut::Dir) enterStep(steps::DirListing);
      if (shortcut != Shortcut::None) {
        services_.commands.run(console_, commandTextFor(shortcut, reply));
        hint();
        return SlotReply::Listed;
      }
      if (reply.empty()) return SlotReply::Empty;
      if (!refused(reply)) {
        enterStep(steps::AcceptName);
        record_.list[slot] = upperCase(reply);
        record_.sessionCount += 1;
        return SlotReply::Accepted;
      }
    }
  }

  // A name too long or with a byte names may not hold: its error prompt
  // (true); any other name is taken (false).
  bool refused(const Text& reply) {
    if (reply.size() > MaxNameLength) {
      refuse(steps::TooLong, "ERROR: Too many characters in filename.  Hit <Enter>: ");
      return true;
    }
    if (hasForbiddenByte(reply)) {
      refuse(steps::ForbiddenCharacter, "ERROR: No quotes or Ctrl+Z in a filename.  Hit <Enter>: ");
      return true;
    }
    return false;
  }

  // A full record or a full session: the notice and its reply (true).
  bool limitReached() {
    if (record_.recordCount >= MaxRecords) {
      enterStep(steps::FullRecord);
      console_.newLine();
      printLine(console_, "Maximum file capacity (3000) has been reached.");
      record_.answer =
          console_.inputString("See documentation for instructions.  Hit <Enter> to continue: ");
      return true;
    }
    if (record_.sessionCount == MaxSessionEntries) {
      enterStep(steps::FullSession);
      console_.newLine();
      printLine(console_, "Maximum input capacity (200) has been reached.");
      console_.newLine();
      printLine(console_, "Save the data you've entered,");
      printLine(console_, "and run the program again if you need to add more.");
      console_.newLine();
      record_.answer = console_.inputString("Hit <Enter> to continue: ");
      return true;
    }
    return false;
  }

  void closing() {
    enterStep(steps::Closing);
    console_.clearScreen();
    printLine(console_, "End of program.");
    console_.newLine();
    for (std::string_view line : closingNotice()) printLine(console_, line);
  }

  Services services_;
  Console& console_;
  Record& record_;
};

}  // namespace

const std::vector<std::string_view>& closingNotice() {
  // Built on the first call and kept until the program ends, so the returned reference and its
  // views of string literals stay valid.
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

// The inner handler takes only RestartRun, which goes round again; every other exception leaves
// the loop for the handlers below, and the record is destroyed on the way.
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
    // A bad_alloc carries no step, so the one current at this moment is put into the failure.
    reportFailure(console, Failure{FailureCode::OutOfStringSpace, currentStep()});
  }
  // Reached after a normal end and after each handled ending alike.
  console.finish();
}

}  // namespace qb
