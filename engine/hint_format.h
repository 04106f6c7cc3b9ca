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
