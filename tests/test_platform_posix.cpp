/*
 * POSIX values: U+FFFD replacement, /dev/null and TMPDIR.
 */
#include "test_platform.h"

char16_t AnsiReplacementUnit() {
  return 0xFFFD;
}

const char kNullDevice[] = "/dev/null";
const char kTemporaryFolderVariableForUsers[] = "TMPDIR";
