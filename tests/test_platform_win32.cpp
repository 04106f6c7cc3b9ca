#include <windows.h>

#include "test_platform.h"

char16_t AnsiReplacementUnit() {
  // A Chinese system's ANSI code page is GBK, which the engine decodes on its own.
  if (GetACP() == 936) return 0xFFFD;
  CPINFOEXW info;
  if (!GetCPInfoExW(CP_ACP, 0, &info)) return 0;
  return static_cast<char16_t>(info.UnicodeDefaultChar);
}

const char kNullDevice[] = "NUL";
// GetTempPathW reads TMP first; TMPDIR means nothing there.
const char kTemporaryFolderVariableForUsers[] = "TMP";
