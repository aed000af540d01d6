#include "listing/listing.h"

#include <algorithm>
#include <array>
#include <optional>

#include "console/failure.h"
#include "console/steps.h"
#include "console/textform.h"
#include "listing/rowcells.h"
#include "record/recordfile.h"

namespace qb {

namespace {

constexpr int EntriesPerPage = 80;
constexpr int EntriesPerColumn = 20;
constexpr int FirstEntryRow = 3;
constexpr int LastEntryRow = 22;
constexpr int PromptRow = 24;
constexpr int RowWidth = 80;
constexpr int ColumnStarts[] = {1, 22, 43, 64};
static_assert(RowCells::Columns == RowWidth);

// Where one entry is written, by the console's rules: its number and the
// blanks up to its name on its own row; the name after them if it fits into
// the rest of that row, otherwise (the fit rule ends the line first) from
// column 1 of the rows below, row after row.
struct Entry {
  int row = 0;
  int column = 0;
  int width = 0;  // from the number's column to the name's
  std::size_t nameLength = 0;

  int nameColumn() const { return column + width; }
  bool wraps() const { return nameLength > static_cast<std::size_t>(RowWidth + 1 - nameColumn()); }
  // The last row it writes on; the next entry of its column stands below.
  int lastRow() const {
    return wraps() ? row + static_cast<int>((nameLength + RowWidth - 1) / RowWidth) : row;
  }
  // Calls cells(row, first, last) for each stretch of one row it writes.
  template <typename Cells>
  void forEachStretch(Cells cells) const {
    cells(row, column, nameColumn() - 1);
    if (nameLength == 0) return;
    if (!wraps()) {
      cells(row, nameColumn(), nameColumn() + static_cast<int>(nameLength) - 1);
      return;
    }
    forEachRowOf(row + 1, nameLength, cells);
  }

  // The stretches of `length` bytes written from column 1 of `row` on.
  template <typename Cells>
  static void forEachRowOf(int row, std::size_t length, Cells cells) {
    for (int r = row; length > 0; ++r) {
      const std::size_t here = std::min<std::size_t>(length, RowWidth);
      cells(r, 1, static_cast<int>(here));
      length -= here;
    }
  }
};

// The listing's pages, one after the other.  Names that fit their column
// stand four columns of twenty to a page.  An entry never covers what an
// earlier entry of its page wrote and never goes below row 22: it moves down
// its column past what is in the way (the entries after a wrapped name stand
// below it), and where it finds no room the page ends early, with its
// summary and prompt, and the entry begins the next page.  So no page ever
// scrolls and every name stands whole on a page; only a name longer than a
// whole page holds runs on over the pages it needs.
class Pages {
 public:
  Pages(Console& console, Record& record, Text dateLine)
      : console_(console), record_(record), dateLine_(std::move(dateLine)) {}

  // Every entry in turn; false when the user quit at a page prompt.
  bool show() {
    beginPage();
    const int count = slotOf(record_.recordCount);
    for (int i = 1; i <= count; ++i) {
      if (onPage_ == EntriesPerPage && !endPage()) return false;
      const Text number = bareNumber(static_cast<float>(i));
      const int width = i > 999 ? 5 : 4;
      const Text& name = record_.list[i];
      std::optional<Entry> entry = findRoom(width, name.size());
      if (!entry && onPage_ > 0) {
        if (!endPage()) return false;
        entry = findRoom(width, name.size());
      }
      if (!entry) {
        if (!showOverPages(number, width, name)) return false;
        continue;
      }
      console_.moveCursor(entry->row, entry->column);
      console_.printText(number);
      console_.tabTo(entry->nameColumn());
      console_.printText(name);
      console_.newLine();
      take(*entry);
      nextRow_ = entry->lastRow() + 1;
      ++onPage_;
    }
    return true;
  }

 private:
  // The header on a cleared screen: the title, and the date line ending in
  // column 80; row 2 stays empty.
  void beginPage() {
    console_.clearScreen();
    console_.printText("Quillbox 1.1");
    console_.tabTo(81 - static_cast<int>(dateLine_.size()));
    console_.printText(dateLine_);
    console_.newLine();
    console_.newLine();
    for (auto& row : used_) row.reset();
    onPage_ = 0;
    nextRow_ = FirstEntryRow;
  }

  // The summary at the right of row 24 and the page prompt at its left;
  // false for "Q", otherwise the next page is begun.
  bool endPage() {
    const Text summary = bareNumber(record_.recordCount) + " files have been recorded.";
    console_.moveCursor(PromptRow, 1);
    console_.tabTo(81 - static_cast<int>(summary.size()));
    console_.printText(summary);
    console_.moveCursor(PromptRow, 1);
    record_.answer = console_.inputString("<Enter> to continue or Q to quit: ");
    if (textEqual(upperCase(record_.answer), "Q")) return false;
    beginPage();
    return true;
  }

  // The first row of the next entry's column, from its top or below the
  // entry before it, where the entry covers nothing written and stays above
  // row 23.
  std::optional<Entry> findRoom(int width, std::size_t nameLength) const {
    Entry entry;
    entry.column = ColumnStarts[onPage_ / EntriesPerColumn];
    entry.width = width;
    entry.nameLength = nameLength;
    const int top = onPage_ % EntriesPerColumn == 0 ? FirstEntryRow : nextRow_;
    for (entry.row = top; entry.lastRow() <= LastEntryRow; ++entry.row) {
      if (isFree(entry)) return entry;
    }
    return std::nullopt;
  }

  bool isFree(const Entry& entry) const {
    bool free = true;
    entry.forEachStretch([&](int row, int first, int last) {
      free = free && (first > last || !used_[row].anyTaken(first, last));
    });
    return free;
  }

  void take(int row, int first, int last) {
    if (first <= last) used_[row].take(first, last);
  }
  void take(const Entry& entry) {
    entry.forEachStretch([&](int row, int first, int last) { take(row, first, last); });
  }

  // A name too long for rows 3 to 22 of an empty page: it starts as the
  // page's first entry and goes on from row 3 of the next page (after the
  // page prompt) until it is all shown.
  bool showOverPages(const Text& number, int width, std::string_view name) {
    console_.moveCursor(FirstEntryRow, 1);
    console_.printText(number);
    console_.tabTo(1 + width);
    // The fit rule starts the name on row 4; later parts start on row 3.
    std::size_t room = static_cast<std::size_t>(LastEntryRow - FirstEntryRow) * RowWidth;
    std::size_t shown = 0;
    std::size_t part = 0;
    for (;;) {
      part = std::min(room, name.size() - shown);
      console_.printText(name.substr(shown, part));
      shown += part;
      if (shown == name.size()) break;
      if (!endPage()) return false;
      console_.moveCursor(FirstEntryRow, 1);
      room = static_cast<std::size_t>(LastEntryRow - FirstEntryRow + 1) * RowWidth;
    }
    console_.newLine();
    // What this page holds of it: the last part, from row 3, column 1.
    Entry::forEachRowOf(FirstEntryRow, part,
                        [&](int row, int first, int last) { take(row, first, last); });
    nextRow_ = console_.cursorRow();
    onPage_ = 1;
    return true;
  }

  Console& console_;
  Record& record_;
  const Text dateLine_;
  std::array<RowCells, 26> used_{};  // by row, the cells entries wrote
  int onPage_ = 0;                   // entries begun on this page
  int nextRow_ = FirstEntryRow;      // below the last entry
};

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
  readRecord(fs, listedFile, record);

  enterStep(steps::ListingPages);
  const DateAndTime now = console.dateAndTime();
  Pages pages(console, record, "Current date & time: " + now.date + " at " + now.time);
  if (!pages.show()) return;
  enterStep(steps::ListingEnd);
  console.moveCursor(PromptRow, 1);
  record.answer = console.inputString("End of listing.  Hit <Enter> ");
}

}  // namespace qb
