// Step numbers: every step of a run that can fail has one, and a failure
// report names the step in which the failure arose.  This is the one table
// of them; each screen enters its steps as it goes (see enterStep() in
// failure.h), and a failure takes the step current when it is raised.
#pragma once

namespace qb::steps {

// The driver and the entry loop.
inline constexpr int Start = 10;
inline constexpr int Load = 20;  // reading the record file at the start
inline constexpr int Welcome = 30;
inline constexpr int Hint = 50;
inline constexpr int EntryPrompt = 55;
inline constexpr int ExtensionListing = 57;
inline constexpr int DirListing = 58;
inline constexpr int TooLong = 62;
inline constexpr int ForbiddenCharacter = 64;
inline constexpr int AcceptName = 70;
inline constexpr int FullRecord = 72;
inline constexpr int FullSession = 75;
inline constexpr int Closing = 90;

// The review.
inline constexpr int ReviewList = 210;
inline constexpr int ReviewQuestion = 220;
inline constexpr int ReviewFix = 230;
inline constexpr int ReviewReplace = 240;

// Sorting, duplicate removal and the save.  Which of the three save steps a
// write failure shows depends on when the 512-byte write buffer is passed on.
inline constexpr int Sorting = 300;
inline constexpr int Duplicates = 310;
inline constexpr int SaveQuestion = 360;
inline constexpr int SaveOpen = 370;   // opening the file, header and count lines
inline constexpr int SaveNames = 380;  // the names
inline constexpr int SaveClose = 390;  // the last of the buffer, and the close

// The listing.
inline constexpr int ListingQuestion = 500;
inline constexpr int ListingRead = 512;  // reading the record file again
inline constexpr int ListingPages = 520;
inline constexpr int ListingEnd = 530;

}  // namespace qb::steps
