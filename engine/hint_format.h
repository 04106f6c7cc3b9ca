#pragma once

// The sizes and the format of a hint table, shared by the loops that write one.

// Buffer lengths in UTF-16 code units, the zero unit included.
constexpr int kPathLength = 260;          // the result path and the two table paths
constexpr int kAffixLength = 32;          // the final-code prefix and suffix of the dialog
constexpr int kLineBufferLength = 4096;   // one code table line: at most 4095 units
constexpr int kRecordBufferLength = 4096; // one output record in one piece

// One hint table record: word, word, hint, prefix, code, suffix.
inline constexpr char16_t kRecordFormat[] = u"$kesucmd(%s,%s[%s])\t%s%s%s\r\n";

// The hint table's file name, placed in the user's temporary folder.
inline constexpr char16_t kResultFileName[] = u"Lantra_result.txt";

// The longest temporary folder that leaves room for the result's name, in units without its
// final separator: the folder with it, the name and two units more stay below kPathLength.
constexpr int kTempFolderLength =
    kPathLength - 1 - static_cast<int>(sizeof kResultFileName / sizeof(char16_t) - 1) - 2 - 1;
static_assert(kTempFolderLength == 239);
