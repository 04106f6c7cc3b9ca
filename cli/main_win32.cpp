#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "lantra_cli.h"
#include "platform/file_system.h"

namespace {

// An argument as UTF-8. An unpaired surrogate has no UTF-8 form: such an argument is handed over
// with a byte that is no UTF-8 either (its lone surrogates as 0xFF), so that lantra-cli refuses
// it by number instead of taking U+FFFD for a character of a file name.
std::string ToUtf8Argument(const wchar_t* argument) {
  const int bytes =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argument, -1, nullptr, 0, nullptr, nullptr);
  if (bytes > 0) {
    std::string utf8(static_cast<std::size_t>(bytes - 1), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, argument, -1, utf8.data(), bytes, nullptr,
                        nullptr);
    return utf8;
  }
  std::string marked;
  for (const wchar_t* unit = argument; *unit != 0; ++unit) {
    const bool lead = *unit >= 0xD800 && *unit <= 0xDBFF;
    const bool paired = lead && unit[1] >= 0xDC00 && unit[1] <= 0xDFFF;
    if ((*unit >= 0xD800 && *unit <= 0xDFFF) && !paired) {
      marked += '\xFF';
      continue;
    }
    const int length = paired ? 2 : 1;
    char piece[8];
    const int written =
        WideCharToMultiByte(CP_UTF8, 0, unit, length, piece, sizeof piece, nullptr, nullptr);
    marked.append(piece, static_cast<std::size_t>(written > 0 ? written : 0));
    unit += length - 1;
  }
  return marked;
}

}  // namespace

// Windows hands over the command line in UTF-16; the tool takes it as UTF-8, and its messages
// reach the console as UTF-8. The console's code page is the console's, which outlives the
// tool: the one it had is given back, so that the programs run after it print as before.
int wmain(int argc, wchar_t** argv) {
  // Ctrl+C, Ctrl+Break or the console closing leaves no temporary file of a result or a report.
  RemoveUnfinishedReplacementsWhenEnded();
  const UINT before = GetConsoleOutputCP();  // 0 without a console
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    // "/?" asks for the help, as it does of Windows' own tools: no file's name holds a "?".
    arguments.push_back(i > 0 && std::wcscmp(argv[i], L"/?") == 0 ? "--help"
                                                                  : ToUtf8Argument(argv[i]));
  }
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const int status = RunLantraCli(argc, pointers.data());
  std::fflush(stdout);
  std::fflush(stderr);
  if (before != 0) SetConsoleOutputCP(before);
  return status;
}
