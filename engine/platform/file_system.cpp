#include "file_system.h"

// The part of the file operations that every system does alike.

bool IsSameFile(const char16_t* a, const char16_t* b) {
  FileIdentity first;
  FileIdentity second;
  const bool firstExists = IdentifyPath(a, &first);
  const bool secondExists = IdentifyPath(b, &second);
  if (firstExists || secondExists) return firstExists && secondExists && first == second;
  return IsSameAbsolutePath(a, b);
}
