// Step numbers: a failure report names the step in which the failure arose.
#pragma once

namespace qb::steps {

inline constexpr int Start = 10;
inline constexpr int Load = 20;  // the load guard's own prompt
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
inline constexpr int ReviewList = 210;
inline constexpr int ReviewQuestion = 220;
inline constexpr int ReviewFix = 230;
inline constexpr int ReviewReplace = 240;
inline constexpr int Sorting = 300;
inline constexpr int Duplicates = 310;
inline constexpr int SaveQuestion = 360;
inline constexpr int ListingQuestion = 500;
inline constexpr int ListingRead = 512;
inline constexpr int ListingPages = 520;
inline constexpr int ListingEnd = 530;

}  // namespace qb::steps
