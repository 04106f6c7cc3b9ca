#include "lantra_cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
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
// The help or the version text that standard output did not take: a failure, as for GNU tools.
constexpr int kExitHelpNotWritten = 1;

constexpr char kTryHelp[] = "Try 'lantra-cli --help' for more information.\n";

// What is wrong with a table's path as typed, when no file has it: quotes that a shell passed on
// (a path copied with them, then quoted again), a space at either end, a file: URL. A path of
// any length is one here.
CauseKind TypedProblem(const std::u16string& path) {
  const CauseKind typed = PathTextProblem(path.c_str(), static_cast<std::int32_t>(path.size()));
  if (typed == CauseKind::kPathTooLong) return CauseKind::kNone;
  // A name of nothing but spaces was given all the same, and is refused when empty: it is one
  // that begins and ends with a space.
  return typed == CauseKind::kPathEmpty ? CauseKind::kPathSpaced : typed;
}

// Whether a table's path named no file: none is there, or the system takes no file by that
// name, as Windows refuses a name with a quote or a TAB before it looks.
bool NoSuchFile(const FailureCause& cause) {
  return cause.kind == CauseKind::kMissing || cause.kind == CauseKind::kBadName;
}

// The argument parser makes its validators with the program, before main: an allocation that
// fails then, under a tight limit of memory, can only end the program through std::terminate,
// and so can any exception while the C++ library has had no memory for its reserve to throw
// them with. Until the run begins, such an ending is that lack of memory, told as a run that
// generated nothing, never as an abort. Made before any other object of the program.
[[noreturn]] void EndWithoutMemory() {
  std::fputs("lantra-cli: out of memory\n", stderr);
  std::_Exit(kExitNothingGenerated);
}

struct StartingGuard {
  std::terminate_handler previous = std::set_terminate(EndWithoutMemory);
};
[[gnu::init_priority(101)]] StartingGuard g_starting;

// A file name or an argument as messages show it (ShownText). Names are UTF-8 by now.
std::string Shown(const std::u16string& name) { return ShownText(name); }

std::string Shown(const std::string& name) { return Shown(ToUtf16(name)); }

// A usage error in the GNU manner: what is wrong, then where to read more, on `stream`. Always
// kExitUsage. What is wrong may quote an argument, which is shown as a name is.
int UsageError(const std::string& what, std::FILE* stream = stderr) {
  std::fprintf(stream, "lantra-cli: %s\n%s", Shown(what).c_str(), kTryHelp);
  std::fflush(stream);
  return kExitUsage;
}

// A failed run as the dialog tells it, its message, then the cause line; returns `status`.
int Failure(const char16_t* message, const std::string& cause, int status) {
  std::fprintf(stderr, "%s\nlantra-cli: %s\n", ToUtf8(message).c_str(), cause.c_str());
  return status;
}

// Writes `text` to `stream` and flushes it. False when the stream does not take all of it, what
// was written before included: a full disk, a closed pipe.
bool PutWhole(std::FILE* stream, const std::string& text) {
  return std::fputs(text.c_str(), stream) >= 0 && std::fflush(stream) == 0 &&
         std::ferror(stream) == 0;
}

// Prints `text` on standard output. False, with the cause on standard error, when standard
// output does not take all of it.
bool PrintToStandardOutput(const std::string& text) {
  errno = 0;
  if (PutWhole(stdout, text)) return true;
  std::fprintf(stderr, "lantra-cli: cannot write to standard output: %s\n",
               std::strerror(errno != 0 ? errno : EIO));
  return false;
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

// A usage error when a standard stream is a file that what goes there would land in, or
// kExitOk: neither standard output nor standard error is ever a table (>>content.txt,
// 2>>code.txt), and with `--report -` (`reportThere`) standard error, where the report goes, is
// none of `files`. The refusal goes to the other stream, or nowhere when that one is a table
// too. `files` begins with the two tables.
int CheckStandardStreamsDiffer(const std::vector<NamedFile>& files, bool reportThere) {
  struct Stream {
    const char* name;
    FileHandle handle;
    std::FILE* stream;
    const NamedFile* is = nullptr;  // the first of the files that it is
    bool isTable = false;
  };
  Stream streams[2] = {{"standard output", StandardOutputFile(), stdout},
                       {"standard error", StandardErrorFile(), stderr}};
  for (Stream& stream : streams) {
    FileIdentity identity;
    // Only a regular file takes what is written to it: a terminal, a pipe or /dev/null does
    // not, whatever a table's name is.
    if (stream.handle == kNoFile || !IsRegularOpenFile(stream.handle) ||
        !IdentifyOpenFile(stream.handle, &identity)) {
      continue;
    }
    const bool report = reportThere && stream.stream == stderr;
    for (std::size_t i = 0; i < files.size() && (i < 2 || report); ++i) {
      FileIdentity file;
      if (!IdentifyPath(files[i].path.c_str(), &file) || file != identity) continue;
      stream.is = &files[i];
      stream.isTable = i < 2;
      break;
    }
  }
  for (int i = 0; i < 2; ++i) {
    const Stream& stream = streams[i];
    if (stream.is == nullptr) continue;
    const Stream& other = streams[1 - i];
    if (other.isTable) return kExitUsage;
    const std::string where =
        stream.stream == stderr && reportThere ? ", where --report - writes the report," : "";
    const std::string what = stream.name + where + " is the " + stream.is->what + " " +
                             ToUtf8(stream.is->path) + ", which it would write into";
    return UsageError(what, other.stream);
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
// any of it fails; the file that was at the report's path then stays as it was. `written` is the
// result that the run wrote, or empty: a name that was no file's when the names were compared
// may be the new result's now, as a Windows short name (LANTRA~1.TXT) is, and the report never
// takes the result's place.
bool FinishReport(const std::string& text, const std::u16string& written, ReportOutput* report) {
  if (!report->toFile) {
    // Standard error may be a file on a full disk, or closed: a report lost there is lost too.
    // Its cause would go to the same place, so the status alone says it.
    return PutWhole(stderr, text);
  }
  FailureCause cause;
  cause.file = CauseFile::kReport;
  FileStatus status;
  if (!written.empty() && IsSameFile(report->path.c_str(), written.c_str())) {
    AbandonReplacement(&report->file);
    cause.kind = CauseKind::kResultIsTable;
    cause.other = CauseFile::kResult;
  } else if (WriteFully(report->file.file, text.data(), text.size(), &cause.systemError) == 0) {
    AbandonReplacement(&report->file);
    cause.kind = CauseKind::kWriteFailed;
    cause.replacing = report->file.replacing;
  } else if (CommitReplacement(&report->file, &status) == 0) {
    cause = CommitFailure(CauseFile::kReport, status, report->file.replacing);
  } else {
    return true;
  }
  std::fprintf(stderr, "lantra-cli: %s\n", CauseLine(cause, Shown(report->path)).c_str());
  return false;
}

// What the cause of a failed run may owe to the encodings forced by an option, which may be the
// wrong ones, to follow it: "; the content table was read as ...", or empty.
std::string EncodingNote(const FailureCause& cause, const GenerationOutcome& outcome) {
  bool content = false;
  bool code = false;
  switch (cause.kind) {
    case CauseKind::kNoWordInCommon:
    case CauseKind::kNoWordNotUtf8:
    case CauseKind::kNoWordThenBreaks:
    case CauseKind::kNoWordLinesRunTogether:
      content = code = true;
      break;
    case CauseKind::kLfLineBreaks:
    case CauseKind::kCrLineBreaks:
    case CauseKind::kZeroUnit:
    case CauseKind::kUnmarkedZeroUnit:
    case CauseKind::kNoCrLf:
    case CauseKind::kNoTab:
    case CauseKind::kNoTabThenBreaks:
      content = cause.file == CauseFile::kContentTable;
      code = cause.file == CauseFile::kCodeTable;
      break;
    default:
      return {};
  }
  std::string note;
  const auto forced = [&](bool concerned, const char* table, const char* option,
                          const TextLoad& load) {
    if (!concerned || load.status != kLoadOk || !load.decoding.forced) return;
    note += std::string("; the ") + table + " was read as " +
            EncodingName(load.decoding.encoding) + ", as " + option + " says";
  };
  forced(content, "content table", "--content-encoding", outcome.content.load);
  forced(code && outcome.code.read, "code table", "--code-encoding", outcome.code.load);
  return note;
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
  // The streams were compared with the tables as the run began; standard error, where
  // `--report -` writes the report, is compared with the result first, where the refusals below
  // would be written.
  if (report.wanted && !report.toFile) {
    if (const int clash = CheckStandardStreamsDiffer(files, true); clash != kExitOk) return clash;
  }
  if (const int clash = CheckFilesDiffer(files); clash != kExitOk) return clash;
  if (report.toFile) {
    // A report that cannot be written is refused before anything is read: a FIFO would hang the
    // run, a device would swallow it.
    FileStatus status;
    if (BeginReplacement(report.path.c_str(), ReplacementAccess{0600, true}, &report.file,
                         &status) == 0) {
      const FailureCause cause = WrittenFileFailure(CauseFile::kReport, status);
      const std::string said = CauseLine(cause, Shown(options.report));
      // The system's own trouble (a full disk, a failing device, a file another program holds)
      // is no fault of the arguments: the run ends as one that generated nothing.
      if (cause.kind == CauseKind::kCannotOpen || cause.kind == CauseKind::kInUse) {
        return Failure(kNothingGeneratedMessage, said, kExitNothingGenerated);
      }
      return UsageError(said);
    }
  }

  const std::u16string prefix = ToUtf16(options.prefix);
  const std::u16string suffix = ToUtf16(options.suffix);
  JoinReport joinReport(Shown(options.contentTable), Shown(options.codeTable));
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
  // An empty index is the content table's failure, whatever made it so, as in the dialog.
  const bool noContent = index == nullptr;
  std::int32_t count = 0;
  if (!noContent) {
    count = GenerateHintTable(index, prefix.c_str(), result.c_str(), codePath.c_str(),
                              suffix.c_str(), settings, &outcome);
  }
  IndexRelease(&index);
  ReleaseLoadedText(&content);
  *stage = count > 0 ? 1 : 0;

  // Warnings go to standard error whatever --quiet says.
  const auto warn = [&](const std::vector<UnreadPart>& parts) {
    for (const UnreadPart& part : parts) {
      const std::string line = UnreadLine(
          part, CausePath<std::string>(part, Shown(options.contentTable), Shown(options.codeTable),
                                       Shown(result)));
      std::fprintf(stderr, "lantra-cli: warning: %s\n", line.c_str());
    }
  };
  int status = kExitOk;
  std::string said;
  if (noContent) {
    FailureCause cause = ContentTableFailure(outcome.content);
    PreferTypedProblem(TypedProblem(contentPath), NoSuchFile(cause), &cause);
    said = CauseLine(cause, Shown(options.contentTable)) + EncodingNote(cause, outcome);
    status = Failure(kNoContentMessage, said, kExitNoContent);
  } else if (count > 0) {
    said = std::to_string(count) + (count == 1 ? " record" : " records") + " written to " +
           Shown(result);
    // A message that standard output cannot take (a full disk, a closed pipe) is lost output
    // too: the run then ends as one whose report was lost.
    if (!PrintToStandardOutput(options.quiet ? std::string() : said + "\n")) {
      status = kExitNoReport;
    }
    // What the tables hold that no record or line took: a last record without its CR LF, text
    // behind a NUL, the rest of a line cut; and their malformed input. The result is what the
    // tables' records make, but not what their writer may think they hold. --quiet keeps these:
    // the result lacks something. The content table's first, each table's by line, the last
    // line's last.
    std::vector<UnreadPart> parts = UnreadParts(outcome);
    const std::vector<UnreadPart> replaced = ReplacedParts(outcome);
    parts.insert(parts.end(), replaced.begin(), replaced.end());
    const auto place = [](const UnreadPart& part) {
      return std::pair(part.file, part.line > 0 ? part.line : INT32_MAX);
    };
    std::stable_sort(parts.begin(), parts.end(), [&](const UnreadPart& a, const UnreadPart& b) {
      return place(a) < place(b);
    });
    warn(parts);
  } else {
    FailureCause cause = NothingGeneratedFailure(outcome);
    cause.named = !options.output.empty();
    if (cause.file == CauseFile::kCodeTable) {
      PreferTypedProblem(TypedProblem(codePath), NoSuchFile(cause), &cause);
    }
    said = CauseLine(cause, CausePath<std::string>(cause, Shown(options.contentTable),
                                                   Shown(options.codeTable), Shown(result))) +
           EncodingNote(cause, outcome);
    status = Failure(kNothingGeneratedMessage, said, kExitNothingGenerated);
  }
  // Malformed input in a table, on a failed run too: a word or a hint that is not what its table
  // meant may explain a result that is missing.
  if (count == 0) warn(ReplacedParts(outcome));
  if (!report.wanted) return status;
  std::string text;
  try {
    text = joinReport.Text(said, count);
  } catch (const std::bad_alloc&) {
    if (report.toFile) AbandonReplacement(&report.file);
    std::fprintf(stderr, "lantra-cli: out of memory while making the report\n");
    return status == kExitOk ? kExitNoReport : status;
  }
  if (!FinishReport(text, count > 0 ? result : std::u16string(), &report)) {
    return status == kExitOk ? kExitNoReport : status;
  }
  return status;
}

// How the arguments are read, as getopt_long reads them: options, each with its value, up to
// "--", a long one maybe cut short to a start of its own; every other argument, and every one
// after "--", an operand (a table). A lone "-" is an operand, a file named -. (An option given
// twice is the parser's to refuse, where getopt_long would let the last one win.)
struct ArgumentScan {
  // The arguments for the parser. CLI11 takes the argument after an option as its value whatever
  // it looks like, as getopt does: "--prefix -z", "--suffix --", an empty argument. It reads
  // "--prefix=" as "--prefix" alone, though, and would take the next argument as the value; such
  // an empty value is handed over as an argument of its own.
  std::vector<std::string> arguments;
  std::vector<std::string> operands;
  // By the argument's number: whether it names a file (an operand, the value of -o or --report).
  std::vector<bool> namesFile;
  // The first option that is not known, that is given a value it does not take or lacks the one
  // it needs, in words; empty when there is none.
  std::string misuse;
  // By option: the number of the argument where it is first given, for telling what is wrong
  // with the values in the order of the command line.
  std::map<const CLI::Option*, int> firstGiven;
};

bool IsFlag(const CLI::Option& option) {
  return option.get_items_expected_max() == 0;
}

// Reads argv[1] to argv[argc - 1] against the options of `app`; the values of `fileOptions` are
// file names.
ArgumentScan ScanArguments(const CLI::App& app, const std::vector<const CLI::Option*>& fileOptions,
                           int argc, char** argv) {
  ArgumentScan scan;
  scan.namesFile.assign(static_cast<std::size_t>(argc), false);
  const auto misuse = [&](const std::string& what) {
    if (scan.misuse.empty()) scan.misuse = what;
  };
  // Argument `i` holds `option`'s value, whole or after the option's name.
  const auto holdsValue = [&](int i, const CLI::Option* option) {
    scan.namesFile[static_cast<std::size_t>(i)] =
        std::find(fileOptions.begin(), fileOptions.end(), option) != fileOptions.end();
  };
  const auto takeValue = [&](int i, const CLI::Option* option) {
    holdsValue(i, option);
    scan.arguments.emplace_back(argv[i]);
  };
  const auto given = [&](int i, const CLI::Option* option) { scan.firstGiven.emplace(option, i); };
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--") {
      scan.arguments.insert(scan.arguments.end(), argv + i, argv + argc);
      for (int j = i + 1; j < argc; ++j) {
        scan.operands.emplace_back(argv[j]);
        scan.namesFile[static_cast<std::size_t>(j)] = true;
      }
      break;
    }
    if (argument.size() < 2 || argument[0] != '-') {
      scan.operands.push_back(argument);
      scan.namesFile[static_cast<std::size_t>(i)] = true;
      scan.arguments.push_back(argument);
      continue;
    }
    if (argument[1] == '-') {
      const std::size_t equals = argument.find('=');
      std::string name = argument.substr(0, equals);
      const CLI::Option* option = name.size() > 2 ? app.get_option_no_throw(name) : nullptr;
      // As getopt_long, a long option may be cut short to a start that no other option has.
      std::vector<std::string> starting;
      if (option == nullptr && name.size() > 2) {
        for (const CLI::Option* known : app.get_options()) {
          for (const std::string& long_name : known->get_lnames()) {
            if (("--" + long_name).starts_with(name)) starting.push_back("--" + long_name);
          }
        }
        if (starting.size() == 1) {
          option = app.get_option_no_throw(starting.front());
          name = starting.front();
          argument = name + (equals == std::string::npos ? "" : argument.substr(equals));
        }
      }
      if (option == nullptr && starting.size() > 1) {
        std::string possibilities;
        for (const std::string& known : starting) possibilities += " '" + known + "'";
        misuse("option '" + name + "' is ambiguous; possibilities:" + possibilities);
      } else if (option == nullptr) {
        misuse("unrecognized option '" + argument + "'");
      } else if (IsFlag(*option)) {
        if (equals != std::string::npos) misuse("option '" + name + "' doesn't allow an argument");
      } else if (equals == std::string::npos) {
        given(i, option);
        scan.arguments.push_back(argument);
        if (i + 1 < argc) {
          takeValue(++i, option);
        } else {
          misuse("option '" + name + "' requires an argument");
        }
        continue;
      } else {
        given(i, option);
        holdsValue(i, option);
        if (equals + 1 == argument.size()) {
          scan.arguments.push_back(name);
          scan.arguments.emplace_back();
          continue;
        }
      }
      scan.arguments.push_back(argument);
      continue;
    }
    // Short options, any number of flags and at most one option with a value: "-q", "-qo FILE",
    // "-oFILE".
    scan.arguments.push_back(argument);
    for (std::size_t at = 1; at < argument.size(); ++at) {
      const CLI::Option* option = app.get_option_no_throw(std::string{'-', argument[at]});
      if (option == nullptr) {
        // The whole character, which may take more than one byte.
        std::size_t end = at + 1;
        while (end < argument.size() && (static_cast<unsigned char>(argument[end]) & 0xC0) == 0x80)
          ++end;
        misuse("invalid option -- '" + argument.substr(at, end - at) + "'");
        break;
      }
      if (IsFlag(*option)) continue;
      given(i, option);
      if (at + 1 < argument.size()) {
        holdsValue(i, option);
      } else if (i + 1 < argc) {
        takeValue(++i, option);
      } else {
        misuse(std::string("option requires an argument -- '") + argument[at] + "'");
      }
      break;
    }
  }
  return scan;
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

// The parser's complaint in our own words, without its class names. The options were checked by
// ScanArguments before: what the parser finds left over are operands.
std::string UsageText(const CLI::ParseError& error, const CLI::App& app, const ArgumentScan& scan) {
  const std::string what = error.what();
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
    return app.count("CONTENT_TABLE") == 0 ? "missing the content table and the code table"
                                           : "missing the code table";
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr && scan.operands.size() > 2) {
    return "unexpected argument '" + scan.operands[2] + "'";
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

// The help text, in the GNU manner, within 80 columns.
constexpr char kHelp[] =
    "Usage: lantra-cli [OPTION]... CONTENT_TABLE CODE_TABLE\n"
    "Write the kesu hint table: one command entry for every line of CODE_TABLE whose\n"
    "word is in CONTENT_TABLE, its code framed by the prefix and the suffix, as\n"
    "UTF-16LE with a byte-order mark.\n"
    "\n"
    "CONTENT_TABLE holds lines of word TAB hint, each ending in CR LF; CODE_TABLE\n"
    "lines of word TAB code.\n"
    "\n"
    "Options:\n"
    "      --prefix=TEXT           put TEXT before every code (default: nothing)\n"
    "      --suffix=TEXT           put TEXT after every code (default: nothing)\n"
    "  -o, --output=FILE           write the hint table to FILE (default:\n"
    "                                Lantra_result.txt in the temporary folder)\n"
    "      --report=FILE           write a report of what joined and what did not to\n"
    "                                FILE, or with - to standard error\n"
    "      --content-encoding=ENC  read CONTENT_TABLE in ENC (default: detect it)\n"
    "      --code-encoding=ENC     read CODE_TABLE in ENC (default: detect it)\n"
    "  -q, --quiet                 do not print the count of records written\n"
    "                                (warnings are still printed)\n"
    "      --threads=N             use at most N threads, 1 to 256 (default: as many\n"
    "                                as the machine has cores); the result is the\n"
    "                                same for every N\n"
    "  -h, --help                  display this help and exit\n"
    "      --version               output version information and exit\n"
    "\n"
    "ENC is auto, utf-8, utf-16le, utf-16be or gbk, in any case.\n"
    "\n"
    "The result is written under a temporary name, .lantra-XXXXXX.tmp, in its\n"
    "folder, and takes its name only when complete: a failed run leaves the file\n"
    "that was there as it was, and one ended by Ctrl+C removes the temporary file.\n"
    "\n"
    "Exit status:\n"
    " 0  records were written\n"
    " 1  usage error (or the help or version text could not be written)\n"
    " 2  no record in the content table\n"
    " 3  nothing generated\n"
    " 4  the result was written, not the report or the message on standard output\n";

int Run(int argc, char** argv, int* stage) {
  Options options;
  std::string contentEncoding = "auto";
  std::string codeEncoding = "auto";
  std::string threads;
  CLI::App app{"", "lantra-cli"};
  // Paths such as /home/u/content.txt are arguments on Windows too, never options.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "lantra-cli " LANTRA_VERSION);
  app.add_option("--prefix", options.prefix);
  app.add_option("--suffix", options.suffix);
  const CLI::Option* output = app.add_option("-o,--output", options.output);
  const CLI::Option* report = app.add_option("--report", options.report);
  const CLI::Option* contentEncodingOption =
      app.add_option("--content-encoding", contentEncoding);
  const CLI::Option* codeEncodingOption = app.add_option("--code-encoding", codeEncoding);
  app.add_flag("-q,--quiet", options.quiet);
  const CLI::Option* threadsOption = app.add_option("--threads", threads);
  app.add_option("CONTENT_TABLE", options.contentTable)->required();
  app.add_option("CODE_TABLE", options.codeTable)->required();
  const ArgumentScan scan = ScanArguments(app, {output, report}, argc, argv);
  // Before anything is said, a usage error or the help: a standard stream that is a table
  // (2>>code.txt) would take it into the table.
  std::vector<NamedFile> tables;
  for (std::size_t i = 0; i < scan.operands.size() && i < 2; ++i) {
    tables.push_back({i == 0 ? "content table" : "code table", ToUtf16(scan.operands[i])});
  }
  if (const int clash = CheckStandardStreamsDiffer(tables, false); clash != kExitOk) return clash;
  if (const int bad = FirstArgumentNotUtf8(argc, argv); bad != 0) {
    // Shown with its bad bytes replaced, so that the terminal shows it at all.
    const std::u16string shown = ToUtf16(argv[bad]);
    return UsageError(
        "argument " + std::to_string(bad) + " (" + ToUtf8(shown) + ") is not valid UTF-8" +
        (scan.namesFile[static_cast<std::size_t>(bad)] ? ", which a file name must be" : ""));
  }
  // Before anything about the tables, as GNU tools do.
  if (!scan.misuse.empty()) return UsageError(scan.misuse);
  // CLI11 takes the arguments last first.
  std::vector<std::string> arguments = scan.arguments;
  std::reverse(arguments.begin(), arguments.end());
  // What is wrong with the tables, missing or one too many, is told after what is wrong with the
  // options' values, which the parser has taken by then.
  std::string tablesWrong;
  try {
    app.parse(arguments);
  } catch (const CLI::CallForHelp&) {
    return PrintToStandardOutput(kHelp) ? kExitOk : kExitHelpNotWritten;
  } catch (const CLI::CallForVersion& version) {
    return PrintToStandardOutput(std::string(version.what()) + "\n") ? kExitOk
                                                                     : kExitHelpNotWritten;
  } catch (const CLI::ParseError& error) {
    const bool aboutTables = dynamic_cast<const CLI::RequiredError*>(&error) != nullptr ||
                             dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr;
    if (!aboutTables) return UsageError(UsageText(error, app, scan));
    tablesWrong = UsageText(error, app, scan);
  }
  // What is wrong with each option's value, told in the order of the command line.
  std::vector<std::pair<int, std::string>> wrong;
  const auto check = [&](const CLI::Option* option, bool bad, const std::string& what) {
    const auto at = scan.firstGiven.find(option);
    if (bad && at != scan.firstGiven.end()) wrong.emplace_back(at->second, what);
  };
  check(output, options.output.empty(), "the --output file name is empty");
  check(output, options.output == "-",
        "--output cannot be standard output, since the result is replaced whole: name a file "
        "(./- for one named -)");
  check(report, options.report.empty(), "the --report file name is empty");
  for (auto [option, value, encoding] :
       {std::tuple{contentEncodingOption, &contentEncoding, &options.contentEncoding},
        std::tuple{codeEncodingOption, &codeEncoding, &options.codeEncoding}}) {
    check(option, !FindEncoding(*value, encoding),
          "--" + option->get_lnames().front() +
              " takes auto, utf-8, utf-16le, utf-16be or gbk, not '" + *value + "'");
  }
  if (app.count("--threads") != 0) {
    char* end = nullptr;
    const long n = std::strtol(threads.c_str(), &end, 10);
    const bool bad =
        *end != '\0' || n < 1 || n > 256 || !std::isdigit(static_cast<unsigned char>(threads[0]));
    check(threadsOption, bad, "--threads takes a number from 1 to 256, not '" + threads + "'");
    options.threads = bad ? 0 : static_cast<int>(n);
  }
  if (!wrong.empty()) return UsageError(std::min_element(wrong.begin(), wrong.end())->second);
  if (!tablesWrong.empty()) return UsageError(tablesWrong);
  if (options.contentTable.empty()) return UsageError("the content table's name is empty");
  if (options.codeTable.empty()) return UsageError("the code table's name is empty");
  return Generate(options, stage);
}

}  // namespace

int RunLantraCli(int argc, char** argv) {
  // The run catches what it throws: std::terminate is a fault again.
  std::set_terminate(g_starting.previous);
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
