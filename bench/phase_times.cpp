// One generation as lantra-cli runs it, timed phase by phase: prints the milliseconds of each
// phase on one line, for bench/phases.sh to take the medians of many runs, each in a process of
// its own as lantra-cli's are (a second run in one process reuses memory that a first one gave
// back, and spares the system the clearing of fresh pages that every real run pays for).
//
//   phase_times THREADS CONTENT CODE RESULT
//
// The phases overlap where the threads make them: "index" includes the code table's loading,
// which runs beside the content index on a second core.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "content_index.h"
#include "generation.h"
#include "hint_table.h"
#include "text_loading.h"

namespace {

// The argument, ASCII in every use of this program, as a path of the engine.
std::u16string Path(const char* argument) {
  return std::u16string(argument, argument + std::strlen(argument));
}

double Milliseconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: phase_times THREADS CONTENT CODE RESULT\n");
    return 1;
  }
  const std::u16string content = Path(argv[2]);
  const std::u16string code = Path(argv[3]);
  const std::u16string result = Path(argv[4]);
  GenerationSettings settings;
  settings.threads = std::atoi(argv[1]);
  settings.codeTable = code.c_str();
  GenerationOutcome outcome;
  LoadedText text;
  ContentIndex index = nullptr;

  auto start = std::chrono::steady_clock::now();
  BuildContentIndex(&text, content.c_str(), &index, settings, &outcome);
  const double indexed = Milliseconds(start);
  start = std::chrono::steady_clock::now();
  const std::int32_t count =
      index == nullptr
          ? 0
          : GenerateHintTable(index, u"{", result.c_str(), code.c_str(), u"}", settings, &outcome);
  const double joined = Milliseconds(start);
  start = std::chrono::steady_clock::now();
  IndexRelease(&index);
  ReleaseLoadedText(&text);
  const double released = Milliseconds(start);
  if (count == 0) {
    std::fprintf(stderr, "phase_times: nothing was generated\n");
    return 2;
  }
  std::printf("%.1f %.1f %.1f\n", indexed, joined, released);
  return 0;
}
