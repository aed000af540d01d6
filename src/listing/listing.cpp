#include "listing/listing.h"

#include "console/failure.h"
#include "console/steps.h"
#include "console/textform.h"
#include "record/currentread.h"
#include "record/recordfile.h"

namespace qb {

namespace {

constexpr int EntriesPerPage = 80;
constexpr int FirstEntryRow = 3;
constexpr int PromptRow = 24;

void drawHeader(Console& console, const Text& dateLine) {
  console.clearScreen();
  console.printText("Quillbox 1.1");
  console.tabTo(81 - static_cast<int>(dateLine.size()));
  console.printText(dateLine);
  console.newLine();
  console.newLine();
}

}  // namespace

void recordListing(Console& console, FileSystem& fs, Record& record) {
  enterStep(steps::ListingQuestion);
  console.newLine();
  const std::string listedFile = RecordFileName;
  console.printText("View the contents of " + upperCase(listedFile));
  record.answer = console.inputString("? (y/N) ");
  if (!answersYes(record.answer)) return;

  console.newLine();
  record.answer = console.inputString("Use <Print Screen> to produce a hard copy.  Hit <Enter> ");
  enterStep(steps::ListingRead);
  readCurrentRecord(fs, listedFile, record);

  enterStep(steps::ListingPages);
  const Text dateLine = "Current date & time: " + console.dateText() + " at " + console.timeText();
  drawHeader(console, dateLine);
  int row = FirstEntryRow;
  bool quit = false;
  const int count = slotOf(record.recordCount);
  for (int i = 1; i <= count && !quit; ++i) {
    int n = i;
    while (n > EntriesPerPage) n -= EntriesPerPage;
    int column = 1;
    const int width = i > 999 ? 5 : 4;
    if (n >= 21 && n <= 40) {
      column = 22;
      if (n == 21) row = FirstEntryRow;
    } else if (n >= 41 && n <= 60) {
      column = 43;
      if (n == 41) row = FirstEntryRow;
    } else if (n >= 61) {
      column = 64;
      if (n == 61) row = FirstEntryRow;
    }
    console.moveCursor(row, column);
    console.printText(bareNumber(static_cast<float>(i)));
    console.tabTo(column + width);
    console.printText(record.list[i]);
    console.newLine();
    ++row;
    // A name too long for its row (only from a file edited by hand) wraps;
    // the entries after it then stand below it instead of over it.
    if (console.cursorRow() > row) row = console.cursorRow();
    if (n != EntriesPerPage || i == count) continue;

    const Text summary = bareNumber(record.recordCount) + " files have been recorded.";
    console.newLine();
    console.tabTo(81 - static_cast<int>(summary.size()));
    console.printText(summary);
    console.moveCursor(PromptRow, 1);
    record.answer = console.inputString("<Enter> to continue or Q to quit: ");
    if (textEqual(upperCase(record.answer), "Q")) {
      quit = true;
    } else {
      drawHeader(console, dateLine);
      row = FirstEntryRow;
    }
  }
  if (!quit) {
    enterStep(steps::ListingEnd);
    console.moveCursor(PromptRow, 1);
    record.answer = console.inputString("End of listing.  Hit <Enter> ");
  }
}

}  // namespace qb
