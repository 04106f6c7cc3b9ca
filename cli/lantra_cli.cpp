#include "lantra_cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "failure_cause.h"
#include "hint_table.h"
#include "join_report.h"
#include "messages.h"
#include "platform/file_system.h"
#include "utf8.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitNoContent = 2;
constexpr int kExitNothingGenerated = 3;
constexpr int kExitNoReport = 4;

constexpr char kTryHelp[] = "Try 'lantra-cli --help' for more information.\n";

// A usage error in the GNU manner: what is wrong, then where to read more. Always kExitUsage.
int UsageError(const std::string& what) {
  std::fprintf(stderr, "lantra-cli: %s\n%s", what.c_str(), kTryHelp);
  return kExitUsage;
}

struct Options {
  std::string prefix;
  std::string suffix;
  std::string output;
  std::string contentTable;
  std::string codeTable;
  std::string report;  // empty: none; "-": standard error
  TextEncoding contentEncoding = TextEncoding::kAuto;
  TextEncoding codeEncoding = TextEncoding::kAuto;
  bool quiet = false;
  int threads = 0;  // 0: as many as the machine has cores
};

// The encodings that --content-encoding and --code-encoding take, in any case, and nothing else.
const std::map<std::string, TextEncoding> kEncodingNames = {
    {"auto", TextEncoding::kAuto},        {"utf-8", TextEncoding::kUtf8},
    {"utf-16le", TextEncoding::kUtf16Le}, {"utf-16be", TextEncoding::kUtf16Be},
    {"gbk", TextEncoding::kGbk},
};

// The encoding named `name`; false when there is none of that name.
bool FindEncoding(std::string name, TextEncoding* encoding) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto found = kEncodingNames.find(name);
  if (found == kEncodingNames.end()) return false;
  *encoding = found->second;
  return true;
}

// The files of a run, which must be as many different files as they are names: a result or a
// report written over a table, or over each other, would destroy what is to be read or kept.
struct NamedFile {
  const char* what;
  std::u16string path;
};

// A usage error when two of `files` are one file, or kExitOk. The two tables may be one file.
int CheckFilesDiffer(const std::vector<NamedFile>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = i + 1; j < files.size(); ++j) {
      const bool bothTables = i == 0 && j == 1;
      if (bothTables || !IsSameFile(files[i].path.c_str(), files[j].path.c_str())) continue;
      return UsageError(std::string("the ") + files[j].what + " " + ToUtf8(files[j].path) +
                        " names the " + files[i].what + ", which it would replace");
    }
  }
  return kExitOk;
}

// Where the report goes: standard error, or a file replaced whole once the report is complete.
// A report file that was begun and never finished, whatever ended the run, goes again.
struct ReportOutput {
  ReportOutput() = default;
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;
  ~ReportOutput() {
    if (file.file != kNoFile) AbandonReplacement(&file);
  }
  bool wanted = false;
  bool toFile = false;
  std::u16string path;
  Replacement file;
};

// Writes `text` to the report's file and gives it its name. False, with the cause printed, when
// any of it fails; the file that was at the report's path then stays as it was.
bool FinishReport(const std::string& text, ReportOutput* report) {
  if (!report->toFile) {
    // Standard error may be a file on a full disk, or closed: a report lost there is lost too.
    // Its cause would go to the same place, so the status alone says it.
    return std::fputs(text.c_str(), stderr) >= 0 && std::fflush(stderr) == 0 &&
           std::ferror(stderr) == 0;
  }
  FailureCause cause;
  cause.file = CauseFile::kReport;
  FileStatus status;
  if (WriteFully(report->file.file, text.data(), text.size(), &cause.systemError) == 0) {
    AbandonReplacement(&report->file);
    cause.kind = CauseKind::kWriteFailed;
  } else if (CommitReplacement(&report->file, &status) == 0) {
    cause = WrittenFileFailure(CauseFile::kReport, status);
  } else {
    return true;
  }
  std::fprintf(stderr, "lantra-cli: %s\n", CauseLine(cause, ToUtf8(report->path)).c_str());
  return false;
}

// Runs the generation. `stage` says how far it came, for a failure that ends it from outside:
// 0 before the result was written, 1 after.
int Generate(const Options& options, int* stage) {
  char16_t defaultResult[kPathLength] = {};
  std::u16string result;
  if (options.output.empty()) {
    GetResultPath(defaultResult);
    result = defaultResult;
  } else {
    result = ToUtf16(options.output);
  }
  const std::u16string contentPath = ToUtf16(options.contentTable);
  const std::u16string codePath = ToUtf16(options.codeTable);
  if (options.contentEncoding != options.codeEncoding &&
      (options.contentTable == options.codeTable ||
       IsSameFile(contentPath.c_str(), codePath.c_str()))) {
    return UsageError("one file cannot be read as both tables in two encodings");
  }
  std::vector<NamedFile> files = {{"content table", contentPath}, {"code table", codePath}};
  if (!result.empty()) files.push_back({"result file", result});
  ReportOutput report;
  report.wanted = !options.report.empty();
  report.toFile = report.wanted && options.report != "-";
  if (report.toFile) {
    report.path = ToUtf16(options.report);
    files.push_back({"report", report.path});
  }
  if (const int clash = CheckFilesDiffer(files); clash != kExitOk) return clash;
  if (report.toFile) {
    // A report that cannot be written is refused before anything is read: a FIFO would hang the
    // run, a device would swallow it.
    FileStatus status;
    if (BeginReplacement(report.path.c_str(), ReplacementAccess{0600, true}, &report.file,
                         &status) == 0) {
      return UsageError(CauseLine(WrittenFileFailure(CauseFile::kReport, status), options.report));
    }
  }

  const std::u16string prefix = ToUtf16(options.prefix);
  const std::u16string suffix = ToUtf16(options.suffix);
  JoinReport joinReport(options.contentTable, options.codeTable);
  GenerationSettings settings;
  settings.contentEncoding = options.contentEncoding;
  settings.codeEncoding = options.codeEncoding;
  settings.result = options.output.empty() ? kOwnerOnlyAccess : kUsualAccess;
  settings.observer = report.wanted ? &joinReport : nullptr;
  settings.threads = options.threads;
  settings.codeTable = codePath.c_str();
  GenerationOutcome outcome;
  LoadedText content;
  ContentIndex index = nullptr;
  BuildContentIndex(&content, contentPath.c_str(), &index, settings, &outcome);
  std::int32_t count = 0;
  if (index != nullptr) {
    count = GenerateHintTable(index, prefix.c_str(), result.c_str(), codePath.c_str(),
                              suffix.c_str(), settings, &outcome);
  }
  IndexRelease(&index);
  ReleaseLoadedText(&content);
  *stage = count > 0 ? 1 : 0;

  int status = kExitOk;
  std::string said;
  if (outcome.content.load.status != kLoadOk || outcome.content.indexed == 0 ||
      outcome.content.notIndexed > 0) {
    said = CauseLine(ContentTableFailure(outcome.content), options.contentTable);
    std::fprintf(stderr, "%s\nlantra-cli: %s\n", ToUtf8(kNoContentMessage).c_str(), said.c_str());
    status = kExitNoContent;
  } else if (count > 0) {
    said = std::to_string(count) + (count == 1 ? " record" : " records") + " written to " +
           ToUtf8(result);
    if (!options.quiet) std::printf("%s\n", said.c_str());
    // A message that standard output cannot take (a full disk, a closed pipe) is lost output
    // too: the run then ends as one whose report was lost.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      std::fprintf(stderr, "lantra-cli: cannot write to standard output: %s\n",
                   std::strerror(errno != 0 ? errno : EIO));
      status = kExitNoReport;
    }
  } else {
    FailureCause cause = NothingGeneratedFailure(outcome);
    cause.named = !options.output.empty();
    std::string causePath = ToUtf8(result);
    if (cause.file == CauseFile::kContentTable) causePath = options.contentTable;
    if (cause.file == CauseFile::kCodeTable) causePath = options.codeTable;
    said = CauseLine(cause, causePath);
    std::fprintf(stderr, "%s\nlantra-cli: %s\n", ToUtf8(kNothingGeneratedMessage).c_str(),
                 said.c_str());
    status = kExitNothingGenerated;
  }
  if (!report.wanted) return status;
  std::string text;
  try {
    text = joinReport.Text(said);
  } catch (const std::bad_alloc&) {
    if (report.toFile) AbandonReplacement(&report.file);
    std::fprintf(stderr, "lantra-cli: out of memory while making the report\n");
    return status == kExitOk ? kExitNoReport : status;
  }
  if (!FinishReport(text, &report)) return status == kExitOk ? kExitNoReport : status;
  return status;
}

// CLI11 takes the argument after an option as its value whatever it looks like, as getopt
// does: "--prefix -z", "--suffix --", an empty argument. It reads "--prefix=" as "--prefix"
// alone, though, and would take the next argument as the value; such an empty value is handed
// over as an argument of its own.
std::vector<std::string> SeparateEmptyValues(int argc, char** argv) {
  static const std::string kValueOptions[] = {
      "--prefix", "--suffix",           "--output",       "-o",
      "--report", "--content-encoding", "--code-encoding", "--threads"};
  const auto takesValue = [](const std::string& argument) {
    return std::find(std::begin(kValueOptions), std::end(kValueOptions), argument) !=
           std::end(kValueOptions);
  };
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--") {
      arguments.insert(arguments.end(), argv + i, argv + argc);
      break;
    }
    if (takesValue(argument) && i + 1 < argc) {
      arguments.push_back(argument);
      argument = argv[++i];
    } else if (argument.starts_with("--") && argument.ends_with('=') &&
               takesValue(argument.substr(0, argument.size() - 1))) {
      argument.pop_back();
      arguments.push_back(argument);
      argument.clear();
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// The number of the first argument that is not UTF-8, or 0 when all are.
int FirstArgumentNotUtf8(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(argv[i]);
    const auto count = static_cast<std::int32_t>(std::strlen(argv[i]));
    if (DecodeUtf8(bytes, count, nullptr, 0).replacements > 0) return i;
  }
  return 0;
}

// The text after the first ": " of `what`, the parser's list of what it found.
std::string AfterColon(const std::string& what) {
  const std::size_t colon = what.find(": ");
  return colon == std::string::npos ? what : what.substr(colon + 2);
}

// The parser's complaint in our own words, without its class names.
std::string UsageText(const CLI::ParseError& error, const CLI::App& app) {
  const std::string what = error.what();
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    return app.count("CONTENT_TABLE") == 0 ? "missing the content table and the code table"
                                           : "missing the code table";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // The first of them; the parser takes the arguments last first and lists them so.
    std::string extra = AfterColon(what);
    const std::size_t space = extra.rfind(' ');
    if (space != std::string::npos) extra.erase(0, space + 1);
    return extra.starts_with("-") ? "unrecognized option '" + extra + "'"
                                  : "unexpected argument '" + extra + "'";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // The parser says "--prefix: 1 required TEXT missing", or "--prefix: At Most 1 required but
    // received 2" for an option given twice.
    const std::string option = "option '" + what.substr(0, what.find(':')) + "'";
    return what.find("received") != std::string::npos ? option + " is given more than once"
                                                       : option + " requires a value";
  }
  std::string line = what.substr(0, what.find('\n'));
  return line.empty() ? "invalid arguments" : line;
}

int Run(int argc, char** argv, int* stage) {
  if (const int bad = FirstArgumentNotUtf8(argc, argv); bad != 0) {
    // Shown with its bad bytes replaced, so that the terminal shows it at all.
    const std::u16string shown = ToUtf16(argv[bad]);
    return UsageError("argument " + std::to_string(bad) + " (" + ToUtf8(shown) +
                      ") is not valid UTF-8, which a file name must be");
  }
  Options options;
  std::string contentEncoding = "auto";
  std::string codeEncoding = "auto";
  CLI::App app{
      "Writes the kesu hint table: one command entry for every line of the code table whose "
      "word is in the content table, its code framed by the prefix and the suffix.",
      "lantra-cli"};
  // Paths such as /home/u/content.txt are arguments on Windows too, never options.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "lantra-cli " LANTRA_VERSION);
  app.add_option("--prefix", options.prefix, "Text put before every code (may be empty)");
  app.add_option("--suffix", options.suffix, "Text put after every code (may be empty)");
  app.add_option("-o,--output", options.output,
                 "The hint table to write (default: Lantra_result.txt in the temporary folder)")
      ->type_name("FILE");
  app.add_option("--report", options.report,
                 "Write a report of what joined and what did not to FILE, or with - to standard "
                 "error")
      ->type_name("FILE");
  app.add_option("--content-encoding", contentEncoding,
                 "Read the content table in this encoding instead of detecting it")
      ->option_text("auto|utf-8|utf-16le|utf-16be|gbk");
  app.add_option("--code-encoding", codeEncoding,
                 "Read the code table in this encoding instead of detecting it")
      ->option_text("auto|utf-8|utf-16le|utf-16be|gbk");
  app.add_flag("-q,--quiet", options.quiet, "Print nothing on success");
  std::string threads;
  app.add_option("--threads", threads,
                 "Use at most N threads (default: as many as the machine has cores); the result "
                 "is the same for every N")
      ->type_name("N");
  app.add_option("CONTENT_TABLE", options.contentTable, "Lines of word TAB hint, ending in CR LF")
      ->type_name("FILE")
      ->required();
  app.add_option("CODE_TABLE", options.codeTable, "Lines of word TAB code")
      ->type_name("FILE")
      ->required();
  app.footer(
      "The result is written under a temporary name, .lantra-XXXXXX.tmp, in its folder, and takes\n"
      "its name only when complete: a failed run leaves the file that was there as it was.\n\n"
      "Exit status: 0 records written, 1 usage error, 2 no record in the content table,\n"
      "3 nothing generated, 4 the result was written, the report (or the message on standard\n"
      "output) was not.\n");
  std::vector<std::string> arguments = SeparateEmptyValues(argc, argv);
  // CLI11 takes the arguments last first.
  std::reverse(arguments.begin(), arguments.end());
  try {
    app.parse(arguments);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    return UsageError(UsageText(error, app));
  }
  if (options.contentTable.empty()) return UsageError("the content table's name is empty");
  if (options.codeTable.empty()) return UsageError("the code table's name is empty");
  if (app.count("--output") != 0 && options.output.empty()) {
    return UsageError("the --output file name is empty");
  }
  if (app.count("--report") != 0 && options.report.empty()) {
    return UsageError("the --report file name is empty");
  }
  if (app.count("--threads") != 0) {
    char* end = nullptr;
    const long n = std::strtol(threads.c_str(), &end, 10);
    if (*end != '\0' || n < 1 || n > 256 || !std::isdigit(static_cast<unsigned char>(threads[0]))) {
      return UsageError("--threads takes a number from 1 to 256, not '" + threads + "'");
    }
    options.threads = static_cast<int>(n);
  }
  for (auto [name, value, encoding] :
       {std::tuple{"--content-encoding", &contentEncoding, &options.contentEncoding},
        std::tuple{"--code-encoding", &codeEncoding, &options.codeEncoding}}) {
    if (!FindEncoding(*value, encoding)) {
      return UsageError(std::string(name) + " takes auto, utf-8, utf-16le, utf-16be or gbk, not '" +
                        *value + "'");
    }
  }
  return Generate(options, stage);
}

}  // namespace

int RunLantraCli(int argc, char** argv) {
  // Nothing may end the run with an exception: out of memory anywhere becomes a status.
  int stage = 0;
  try {
    return Run(argc, argv, &stage);
  } catch (const std::bad_alloc&) {
    std::fputs("lantra-cli: out of memory\n", stderr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lantra-cli: %s\n", error.what());
  }
  return stage == 0 ? kExitNothingGenerated : kExitNoReport;
}
