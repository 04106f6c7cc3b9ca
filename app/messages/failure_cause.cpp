#include "failure_cause.h"

#include <cstdio>

#include "hint_format.h"
#include "platform/text_conversion.h"
#include "system_error.h"
#include "utf8.h"

namespace {

// A file that Lantra writes rather than reads.
bool IsWritten(CauseFile file) { return file == CauseFile::kResult || file == CauseFile::kReport; }

// The cause of a file that could not be opened or begun, by the engine's FileStatus.
FailureCause FileFailure(CauseFile file, const FileStatus& status) {
  FailureCause cause;
  cause.file = file;
  cause.systemError = status.systemError;
  switch (status.problem) {
    case FileProblem::kFolder:
      cause.kind = CauseKind::kFolder;
      break;
    case FileProblem::kNotRegularFile:
      cause.kind = CauseKind::kNotRegularFile;
      break;
    case FileProblem::kSymbolicLink:
      cause.kind = CauseKind::kSymbolicLink;
      break;
    case FileProblem::kOtherOwner:
      cause.kind = CauseKind::kOtherOwner;
      cause.owner = status.owner;
      break;
    case FileProblem::kReadOnly:
      cause.kind = CauseKind::kReadOnly;
      break;
    case FileProblem::kNotFolderOnPath:
      cause.kind = CauseKind::kNotFolderOnPath;
      break;
    case FileProblem::kFolderNotEntered:
      cause.kind = CauseKind::kFolderNotEntered;
      break;
    default:
      switch (ClassifySystemError(status.systemError, IsWritten(file))) {
        case SystemReason::kMissing:
          // A result that does not exist yet is fine: what is missing is its folder.
          cause.kind = IsWritten(file) ? CauseKind::kFolderMissing : CauseKind::kMissing;
          break;
        case SystemReason::kNotFolder:
          cause.kind = CauseKind::kNotFolderOnPath;
          break;
        case SystemReason::kNoAccess:
          cause.kind = CauseKind::kNoAccess;
          break;
        case SystemReason::kUnwritableFolder:
          cause.kind = CauseKind::kUnwritableFolder;
          break;
        case SystemReason::kInUse:
          cause.kind = CauseKind::kInUse;
          break;
        case SystemReason::kFolder:
          cause.kind = CauseKind::kFolder;
          break;
        case SystemReason::kBadName:
          cause.kind = CauseKind::kBadName;
          break;
        default:
          cause.kind = CauseKind::kCannotOpen;
          break;
      }
  }
  return cause;
}

// The cause of a table that did not load, or kNone when it loaded.
FailureCause LoadFailureCause(CauseFile file, const TextLoad& load) {
  FailureCause cause;
  cause.file = file;
  switch (load.failure) {
    case LoadFailure::kNone:
      break;
    case LoadFailure::kFile:
      return FileFailure(file, load.file);
    case LoadFailure::kSizeUnknown:
      cause.kind = CauseKind::kSizeUnknown;
      cause.systemError = load.systemError;
      break;
    case LoadFailure::kTooLarge:
      cause.kind = CauseKind::kTooLarge;
      cause.size = load.size;
      break;
    case LoadFailure::kRead:
      cause.kind = CauseKind::kReadFailed;
      cause.systemError = load.systemError;
      break;
    case LoadFailure::kNoMemory:
    case LoadFailure::kNoMemoryForText:
      cause.kind = CauseKind::kNoMemory;
      break;
  }
  return cause;
}

// The cause `kind`, which names the `line` from which the content table breaks its lines with
// LF (`lf`) or a lone CR, which end no record.
FailureCause BreaksCause(CauseKind kind, std::int32_t line, bool lf) {
  FailureCause cause;
  cause.kind = kind;
  cause.file = CauseFile::kContentTable;
  cause.line = line;
  cause.loneCr = !lf;
  return cause;
}

// Whether a NUL at `zeroUnit` (-1 for none), with `afterZero` units after it, tells why a table
// held nothing that joins: it does when it hides something, or when it is all the text; one that
// ends a file after some text hides nothing, and the text before it tells.
bool NulTells(std::int32_t zeroUnit, std::int32_t afterZero) {
  return zeroUnit >= 0 && (afterZero > 0 || zeroUnit == 0);
}

// A NUL that ends a table's text, in `*cause`. Where the table has no byte-order mark, its
// encoding was detected and its zero bytes fall as in UTF-16, a UTF-16 file without a mark is
// the likely source, read byte by byte; with a mark, with the encoding given, or with a stray
// NUL, it is not.
void SetZeroUnitCause(const TableDecoding& decoding, std::int32_t line, FailureCause* cause) {
  cause->kind = decoding.unmarkedUtf16 != TextEncoding::kAuto ? CauseKind::kUnmarkedZeroUnit
                                                               : CauseKind::kZeroUnit;
  cause->bigEndian = decoding.unmarkedUtf16 == TextEncoding::kUtf16Be;
  cause->line = line;
}

// Whether a table read in the ANSI code page for failing the UTF-8 test is UTF-8 but for what
// failed it: its words may well be the other table's, read in another encoding. GBK text seldom
// holds more than a sequence or two that UTF-8 takes before one that it refuses.
bool LooksLikeUtf8(const TableDecoding& decoding) {
  constexpr std::int32_t kUtf8Sequences = 8;
  return FailedUtf8Test(decoding) && decoding.utf8Before >= kUtf8Sequences;
}

// Where a NUL character is, for the messages: " on line 3", or nothing for a line unknown.
std::string OnLine(std::int32_t line) {
  return line > 0 ? " on line " + std::to_string(line) : std::string();
}

const char16_t* ChineseName(CauseFile file) {
  switch (file) {
    case CauseFile::kContentTable:
      return u"提示内容表";
    case CauseFile::kCodeTable:
      return u"提示编码表";
    case CauseFile::kReport:
      return u"报告";
    default:
      return u"结果文件";
  }
}

const char* EnglishName(CauseFile file) {
  switch (file) {
    case CauseFile::kContentTable:
      return "content table";
    case CauseFile::kCodeTable:
      return "code table";
    case CauseFile::kReport:
      return "report";
    default:
      return "result file";
  }
}

// Where a NUL character is, for the sentences: "第 3 行", or nothing for a line unknown.
std::u16string AtLine(std::int32_t line) {
  return line > 0 ? u"第 " + ToUtf16(std::to_string(line)) + u" 行" : std::u16string();
}

// The first half of a k...ThenBreaks sentence: from which line the content table breaks lines
// in a way that ends no record.
std::u16string BreaksFrom(const FailureCause& cause) {
  // A space sets a Latin word off from the Chinese around it, as in the other sentences.
  const std::u16string breaks = cause.loneCr ? u"单独的 CR" : u" LF";
  return u"从第 " + ToUtf16(std::to_string(cause.line)) + u" 行起使用" + breaks + u" 换行，而" +
         breaks + u" 不结束记录；";
}

std::string BreaksFrom(std::int32_t line, bool loneCr, const std::string& named) {
  return "from line " + std::to_string(line) + " on, " + named + " uses " +
         (loneCr ? "lone CR" : "LF") + " line breaks, which do not end a record";
}

std::string BreaksFrom(const FailureCause& cause, const std::string& named) {
  return BreaksFrom(cause.line, cause.loneCr, named) + "; ";
}

}  // namespace

FailureCause WrittenFileFailure(CauseFile file, const FileStatus& status) {
  return FileFailure(file, status);
}

FailureCause CommitFailure(CauseFile file, const FileStatus& status, bool replacing) {
  // What took the name since the file was begun (another user's file, a link, a folder) is
  // told as it would have been then.
  if (status.problem != FileProblem::kSystem && status.problem != FileProblem::kNotKept) {
    return FileFailure(file, status);
  }
  FailureCause cause;
  cause.file = file;
  cause.kind =
      status.problem == FileProblem::kNotKept ? CauseKind::kWriteFailed : CauseKind::kCommitFailed;
  cause.systemError = status.systemError;
  cause.replacing = replacing;
  return cause;
}

CauseKind PathTextProblem(const char16_t* path, std::int32_t length) {
  if (length == 0) return CauseKind::kPathEmpty;
  // The quotes, spaces or URL of a path are what to mend first: without them it may well fit.
  for (std::int32_t i = 0; i < length; ++i) {
    if (path[i] == u'"') return CauseKind::kPathQuoted;
  }
  // A name may hold an apostrophe or typographic quotes; a path between two is what a terminal
  // copies from a name with a space, or what a word processor or a chat makes of a quoted path.
  const auto between = [&](char16_t open, char16_t close) {
    return length > 1 && path[0] == open && path[length - 1] == close;
  };
  if (between(u'\'', u'\'') || between(u'\u201C', u'\u201D') || between(u'\u2018', u'\u2019')) {
    return CauseKind::kPathQuoted;
  }
  // A space at either end is nearly invisible in a field and in a message alike: a full-width
  // one that a Chinese input method typed, a TAB or a no-break space among them.
  const auto blank = [](char16_t unit) {
    return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n' ||
           unit == u'\u00A0' || unit == u'\u3000' || (unit >= u'\u2000' && unit <= u'\u200B') ||
           unit == u'\uFEFF';
  };
  bool allBlank = true;
  for (std::int32_t i = 0; i < length && allBlank; ++i) allBlank = blank(path[i]);
  // Without its spaces such a path is none at all.
  if (allBlank) return CauseKind::kPathEmpty;
  if (blank(path[0]) || blank(path[length - 1])) return CauseKind::kPathSpaced;
  // "file:///home/ann/content.txt", in any case, as a browser or a file manager copies a file.
  const char16_t kUrl[] = u"file:";
  std::int32_t same = 0;
  for (; kUrl[same] != 0 && same < length; ++same) {
    const char16_t unit = path[same];
    if ((unit >= u'A' && unit <= u'Z' ? unit + 0x20 : unit) != kUrl[same]) break;
  }
  if (kUrl[same] == 0) return CauseKind::kPathUrl;
  if (length > kPathLength - 1) return CauseKind::kPathTooLong;
  return CauseKind::kNone;
}

void PreferTypedProblem(CauseKind typed, bool failed, FailureCause* cause) {
  if (typed != CauseKind::kNone && failed) cause->kind = typed;
}

FailureCause ContentTableFailure(const ContentTableOutcome& content) {
  FailureCause cause = LoadFailureCause(CauseFile::kContentTable, content.load);
  if (cause.kind != CauseKind::kNone) return cause;
  if (content.notIndexed > 0) {
    cause.kind = CauseKind::kNotIndexed;
    cause.count = content.notIndexed;
    cause.total = content.records - content.withoutTab;
  } else if (NulTells(content.zeroUnit, content.afterZero)) {
    // The records with a TAB may well be behind it, whatever line breaks come before it.
    SetZeroUnitCause(content.load.decoding, content.zeroLine, &cause);
  } else if (content.records == 0 && content.tailHasLf) {
    cause.kind = CauseKind::kLfLineBreaks;
  } else if (content.records == 0 && content.tailHasLineBreak) {
    cause.kind = CauseKind::kCrLineBreaks;
  } else if (content.records == 0) {
    cause.kind = content.tailUnits == 0 ? CauseKind::kEmpty : CauseKind::kNoCrLf;
  } else if (content.indexed == 0 && content.tailHasLineBreak) {
    // The records that end in CR LF have no TAB, and those after them are no records at all.
    return BreaksCause(CauseKind::kNoTabThenBreaks, content.tailLine, content.tailHasLf);
  } else if (content.indexed == 0) {
    cause.kind = CauseKind::kNoTab;
  }
  return cause;
}

FailureCause NothingGeneratedFailure(const GenerationOutcome& outcome) {
  FailureCause cause;
  cause.file = CauseFile::kResult;
  const ResultOutcome& result = outcome.result;
  switch (result.stage) {
    case ResultStage::kNoPath:
      cause.kind = CauseKind::kNoResultPath;
      cause.count = result.folderLength;
      return cause;
    case ResultStage::kSameAsContent:
    case ResultStage::kSameAsCode:
      cause.kind = CauseKind::kResultIsTable;
      cause.other = result.stage == ResultStage::kSameAsContent ? CauseFile::kContentTable
                                                                : CauseFile::kCodeTable;
      return cause;
    case ResultStage::kCreate:
      return FileFailure(CauseFile::kResult, result.file);
    case ResultStage::kNoMemory:
      cause.kind = CauseKind::kNoMemory;
      return cause;
    default:
      break;
  }
  cause = LoadFailureCause(CauseFile::kCodeTable, outcome.code.load);
  if (cause.kind != CauseKind::kNone) return cause;
  // A write that failed is the cause, however far the lines were counted when it stopped them.
  if (result.stage == ResultStage::kCommit) {
    return CommitFailure(CauseFile::kResult, result.file, result.replacing);
  }
  if (result.stage == ResultStage::kWrite) {
    cause.file = CauseFile::kResult;
    cause.kind = CauseKind::kWriteFailed;
    cause.systemError = result.file.systemError;
    cause.replacing = result.replacing;
    return cause;
  }
  const CodeTableOutcome& code = outcome.code;
  if (code.written == 0) {
    const ContentTableOutcome& content = outcome.content;
    if (NulTells(code.zeroUnit, code.afterZero)) {
      // The lines whose words are in the content table may well be behind it.
      SetZeroUnitCause(code.load.decoding, code.zeroLine, &cause);
    } else if (code.lines == 0) {
      cause.kind = CauseKind::kEmpty;
    } else if (code.withoutTab == code.lines) {
      cause.kind = CauseKind::kNoTab;
    } else if (NulTells(content.zeroUnit, content.afterZero)) {
      // And the words of the code table may well be in the records behind the content table's.
      cause.file = CauseFile::kContentTable;
      SetZeroUnitCause(content.load.decoding, content.zeroLine, &cause);
    } else if (content.tailHasLineBreak) {
      // The words may well be in the records that the line breaks left out.
      return BreaksCause(CauseKind::kNoWordThenBreaks, content.tailLine, content.tailHasLf);
    } else if (content.brokenRecords > 0) {
      // The words may well be in the lines that the line breaks ran into a record.
      return BreaksCause(CauseKind::kNoWordLinesRunTogether, content.firstLoneBreakLine,
                         content.firstLoneBreakIsLf);
    } else if (const TableDecoding& read = content.load.decoding;
               LooksLikeUtf8(read) && code.load.decoding.encoding != TextEncoding::kAnsi) {
      // The words may well be the same, read in two encodings.
      cause.kind = CauseKind::kNoWordNotUtf8;
      cause.file = CauseFile::kContentTable;
      cause.line = read.notUtf8Line;
    } else if (LooksLikeUtf8(code.load.decoding) && read.encoding != TextEncoding::kAnsi) {
      cause.kind = CauseKind::kNoWordNotUtf8;
      cause.file = CauseFile::kCodeTable;
      cause.line = code.load.decoding.notUtf8Line;
    } else {
      cause.kind = CauseKind::kNoWordInCommon;
      cause.lastLineUnread = outcome.content.tailUnits > 0;
    }
  }
  return cause;
}

std::u16string CauseSentence(const FailureCause& cause, const std::u16string& path) {
  const std::u16string name = ChineseName(cause.file);
  const std::u16string quoted = u"“" + path + u"”";
  const std::u16string named = name + quoted;
  // Appended, not prefixed: g++ 12 sees an overlap that is not there in "x" + std::u16string.
  std::u16string reason;
  if (cause.systemError != 0) reason.append(u"：").append(SystemErrorText(cause.systemError));
  switch (cause.kind) {
    case CauseKind::kNone:
      return {};
    case CauseKind::kPathEmpty:
      return u"没有填写" + name + u"的路径。";
    case CauseKind::kPathQuoted:
      return name + u"的路径带有引号，请去掉路径两端的引号。";
    case CauseKind::kPathSpaced:
      return name + u"的路径两端有空格，请去掉路径两端的空格。";
    case CauseKind::kPathUrl:
      return name + u"的路径是以 file: 开头的网址，请填写文件本身的路径。";
    case CauseKind::kPathTooLong:
      return name + u"的路径超过 259 个字符，请把文件移到路径较短的文件夹。";
    case CauseKind::kMissing:
      return named + u"不存在。";
    case CauseKind::kFolder:
      // "结果文件" says "file" already.
      return quoted + u"是文件夹，不是" + name +
             (cause.file == CauseFile::kResult ? u"。" : u"文件。");
    case CauseKind::kNotRegularFile:
      return quoted + u"不是普通文件，不能用作" + name + u"。";
    case CauseKind::kSymbolicLink:
      return named + u"是符号链接，Lantra 不会通过链接写入，请删除这个链接。";
    case CauseKind::kOtherOwner:
      // In a shared folder with the sticky bit only the owner, or an administrator, can remove
      // it.
      return named + u"属于另一个用户（" + UserName(cause.owner) +
             u"），请让该用户或管理员删除它，或用 " + ToUtf16(kTemporaryFolderVariable) +
             u" 换一个临时文件夹。";
    case CauseKind::kReadOnly:
      return named + u"是只读文件，Lantra 不会替换它。";
    case CauseKind::kNoAccess:
      return u"没有访问" + named + u"的权限" + reason + u"。";
    case CauseKind::kInUse:
      return named + u"正被另一个程序使用" + reason + u"。";
    case CauseKind::kFolderMissing:
      return named + u"所在的文件夹不存在。";
    case CauseKind::kNotFolderOnPath:
      return named + u"所在文件夹的路径中有一部分不是文件夹" + reason + u"。";
    case CauseKind::kUnwritableFolder:
      return named + u"所在的文件夹不可写" + reason + u"。";
    case CauseKind::kFolderNotEntered:
      return u"无法进入" + named + u"路径上的文件夹" + reason + u"。";
    case CauseKind::kCannotOpen:
      return u"无法打开" + named + reason + u"。";
    case CauseKind::kBadName:
      return named + u"的路径无法使用" + reason + u"。";
    case CauseKind::kSizeUnknown:
      return u"无法取得" + named + u"的大小" + reason + u"。";
    case CauseKind::kReadFailed:
      return u"读取" + named + u"时出错" + reason + u"。";
    case CauseKind::kTooLarge:
      return named + u"有 " + ToUtf16(std::to_string(cause.size)) +
             u" 字节，超出了能读取的大小（至多 " + ToUtf16(std::to_string(kLargestTableBytes)) +
             u" 字节）。";
    case CauseKind::kNoMemory:
      if (IsWritten(cause.file)) return u"内存不足，无法写出" + named + u"。";
      return u"内存不足，无法读取" + named + u"。";
    case CauseKind::kNotIndexed:
      return u"内存不足：" + named + u"中有 " + ToUtf16(std::to_string(cause.count)) +
             u" 条记录（共 " + ToUtf16(std::to_string(cause.total)) + u" 条）无法编入索引。";
    case CauseKind::kEmpty:
      return named + u"是空的。";
    case CauseKind::kLfLineBreaks:
      return named + u"使用 LF 换行，没有一行以 CR LF 结尾，而每条记录须以 CR LF 结尾。";
    case CauseKind::kCrLineBreaks:
      return named + u"使用单独的 CR 换行，没有一行以 CR LF 结尾，而每条记录须以 CR LF 结尾。";
    case CauseKind::kZeroUnit:
      return named + AtLine(cause.line) + u"含有空字符（NUL），读到这里就结束了。";
    case CauseKind::kUnmarkedZeroUnit:
      return named + AtLine(cause.line) +
             u"含有空字符（NUL），读到这里就结束了；不带 BOM 的 UTF-16 文件就会这样，"
             u"请把它另存为带 BOM 的 UTF-16 或 UTF-8。";
    case CauseKind::kNoCrLf:
      return named + u"没有一行以 CR LF 结尾，而每条记录须以 CR LF 结尾。";
    case CauseKind::kNoTab:
      return named + u"中没有一行用 TAB 分隔词和" +
             (cause.file == CauseFile::kContentTable ? u"提示" : u"编码") + u"。";
    case CauseKind::kNoTabThenBreaks:
      return named + BreaksFrom(cause) +
             u"在此之前以 CR LF 结尾的记录中没有一条用 TAB 分隔词和提示。";
    case CauseKind::kNoWordInCommon:
      return u"提示编码表" + quoted + u"中没有一个词出现在提示内容表中" +
             (cause.lastLineUnread ? u"；提示内容表的最后一行没有以 CR LF 结尾，没有读入。"
                                   : u"。");
    case CauseKind::kNoWordNotUtf8:
      return u"提示编码表中没有一个词出现在提示内容表中：" + named + AtLine(cause.line) +
             u"不是有效的 UTF-8 编码，因此整个表按 " +
             ToUtf16(EncodingName(TextEncoding::kAnsi, true)) + u" 编码读取。";
    case CauseKind::kNoWordThenBreaks:
      return named + BreaksFrom(cause) + u"提示编码表中没有一个词出现在此之前的记录中。";
    case CauseKind::kNoWordLinesRunTogether:
      return named + BreaksFrom(cause) +
             u"直到下一个 CR LF 的各行连成了一条记录；提示编码表中没有一个词出现在提示内容表中。";
    case CauseKind::kResultIsTable:
      return named + u"就是" + ChineseName(cause.other) + u"，不能覆盖它。";
    case CauseKind::kNoResultPath:
      if (cause.count == 0) return u"临时文件夹的名称不是 UTF-8 编码，无法在其中写入结果文件。";
      return u"临时文件夹的路径有 " + ToUtf16(std::to_string(cause.count)) +
             u" 个字符，放不下结果文件：临时文件夹的路径最多 " +
             ToUtf16(std::to_string(kTempFolderLength)) + u" 个字符。";
    case CauseKind::kWriteFailed:
      return u"写入" + named + u"失败" + reason +
             (cause.replacing ? u"，原有的文件保持不变。" : u"。");
    case CauseKind::kCommitFailed:
      return u"无法把结果写成" + named + reason + u"。";
  }
  return {};
}

std::string CauseLine(const FailureCause& cause, const std::string& path) {
  const std::string name = EnglishName(cause.file);
  const std::string named = "the " + name + " " + path;
  const std::string reason =
      cause.systemError != 0 ? ": " + ToUtf8(SystemErrorText(cause.systemError)) : "";
  // A file that Lantra writes is made, one that it reads opened.
  const std::string cannotOpenOrCreate = IsWritten(cause.file) ? "cannot create " : "cannot open ";
  switch (cause.kind) {
    case CauseKind::kNone:
      return {};
    case CauseKind::kPathEmpty:
      return "no path was given for the " + name;
    case CauseKind::kPathQuoted:
      return "the path of the " + name + " holds quotes: " + path;
    case CauseKind::kPathSpaced:
      return "the path of the " + name + " begins or ends with a space: '" + path + "'";
    case CauseKind::kPathUrl:
      return "the path of the " + name + " is a file: URL, not a path: " + path;
    case CauseKind::kPathTooLong:
      return "the path of the " + name + " is longer than 259 characters";
    case CauseKind::kMissing:
      return "cannot open " + named + reason;
    case CauseKind::kFolder:
      return cannotOpenOrCreate + named + ": Is a directory";
    case CauseKind::kNotRegularFile:
      return cannotOpenOrCreate + named + ": not a regular file";
    case CauseKind::kSymbolicLink:
      return "cannot create " + named + ": it is a symbolic link, which is never written through";
    case CauseKind::kOtherOwner: {
      // The temporary folder moves only the default result.
      std::string instead = "choose another file with --output";
      if (cause.file == CauseFile::kReport) {
        instead = "choose another report file";
      } else if (!cause.named) {
        instead += std::string(", or another temporary folder with ") + kTemporaryFolderVariable;
      }
      return "cannot create " + named + ": it belongs to the user " +
             ToUtf8(UserName(cause.owner)) + "; " + instead;
    }
    case CauseKind::kReadOnly:
      return "cannot replace " + named + ": it is read-only";
    case CauseKind::kNoAccess:
    case CauseKind::kBadName:
    case CauseKind::kCannotOpen:
      return cannotOpenOrCreate + named + reason;
    case CauseKind::kInUse:
      return cannotOpenOrCreate + named + ": another program is using it" + reason;
    case CauseKind::kFolderMissing:
      return "cannot create " + named + reason + " (its folder does not exist)";
    case CauseKind::kNotFolderOnPath:
      return cannotOpenOrCreate + named + ": a part of its folder's path is not a folder" + reason;
    case CauseKind::kUnwritableFolder:
      return "cannot create " + named + ": its folder is not writable" + reason;
    case CauseKind::kFolderNotEntered:
      return "cannot create " + named + ": a folder on its path cannot be entered" + reason;
    case CauseKind::kSizeUnknown:
      return "cannot take the size of " + named + reason;
    case CauseKind::kReadFailed:
      return "cannot read " + named + " to its end" + reason;
    case CauseKind::kTooLarge:
      return named + " holds " + std::to_string(cause.size) + " bytes, more than the " +
             std::to_string(kLargestTableBytes) + " that can be read";
    case CauseKind::kNoMemory:
      if (IsWritten(cause.file)) return "out of memory while writing " + named;
      return named + " does not fit in memory";
    case CauseKind::kNotIndexed:
      return "out of memory: " + std::to_string(cause.count) + " of " +
             std::to_string(cause.total) + " records could not be indexed";
    case CauseKind::kEmpty:
      return named + " is empty";
    case CauseKind::kLfLineBreaks:
      return "no line of " + named +
             " ends with CR LF; it uses LF line breaks, and a record counts only when it ends "
             "with CR LF";
    case CauseKind::kCrLineBreaks:
      return "no line of " + named +
             " ends with CR LF; it uses lone CR line breaks, and a record counts only when it "
             "ends with CR LF";
    case CauseKind::kZeroUnit:
      return named + " holds a NUL character" + OnLine(cause.line) + ", where its text ends";
    case CauseKind::kUnmarkedZeroUnit:
      return named + " holds a NUL character" + OnLine(cause.line) +
             ", where its text ends: a UTF-16 file without a "
             "byte-order mark reads so; save it with a mark, or give " +
             (cause.file == CauseFile::kContentTable ? "--content-encoding" : "--code-encoding") +
             (cause.bigEndian ? " utf-16be" : " utf-16le");
    case CauseKind::kNoCrLf:
      return "no line of " + named + " ends with CR LF; a record counts only when it does";
    case CauseKind::kNoTab:
      return cause.file == CauseFile::kContentTable
                 ? "no record of " + named + " has a TAB between word and hint"
                 : "no line of " + named + " has a TAB between word and code";
    case CauseKind::kNoTabThenBreaks:
      return BreaksFrom(cause, named) + "no record before line " + std::to_string(cause.line) +
             " has a TAB between word and hint";
    case CauseKind::kNoWordInCommon:
      return "no word of " + named + " is in the content table" +
             (cause.lastLineUnread
                  ? "; the content table's last line does not end in CR LF and was not read"
                  : "");
    case CauseKind::kNoWordNotUtf8: {
      const char* option =
          cause.file == CauseFile::kContentTable ? "--content-encoding" : "--code-encoding";
      const std::string where =
          cause.line > 0 ? "line " + std::to_string(cause.line) + " of " + named : named;
      return "no word of the code table is in the content table: " + where +
             " is not well-formed UTF-8, so the whole table was read as " +
             EncodingName(TextEncoding::kAnsi) + " (" + option + " utf-8 reads it as UTF-8)";
    }
    case CauseKind::kNoWordThenBreaks:
      return BreaksFrom(cause, named) + "no word of the code table is in the records before line " +
             std::to_string(cause.line);
    case CauseKind::kNoWordLinesRunTogether:
      return BreaksFrom(cause, named) +
             "so the lines up to the next CR LF ran together into one record, and no word of the "
             "code table is in the content table";
    case CauseKind::kResultIsTable:
      return named + " is the " + EnglishName(cause.other) + ", which it would replace";
    case CauseKind::kNoResultPath: {
      const std::string instead =
          std::string("; choose the result with --output, or another temporary folder with ") +
          kTemporaryFolderVariable;
      if (cause.count == 0) return "the temporary folder's name is not UTF-8" + instead;
      return "the temporary folder's path of " + std::to_string(cause.count) +
             " characters leaves no room for the result file: it may have at most " +
             std::to_string(kTempFolderLength) + instead;
    }
    case CauseKind::kWriteFailed:
      return "cannot write " + named + reason +
             (cause.replacing ? "; the file that was there is unchanged" : "");
    case CauseKind::kCommitFailed:
      return "cannot give the finished " +
             std::string(cause.file == CauseFile::kReport ? "report" : "result") + " the name " +
             path + reason;
  }
  return {};
}

std::vector<UnreadPart> UnreadParts(const GenerationOutcome& outcome) {
  std::vector<UnreadPart> parts;
  const ContentTableOutcome& content = outcome.content;
  // Units after a zero unit are counted only where one ends the text.
  const bool nulHides = content.afterZero > 0;
  if (content.tailHasLineBreak) {
    parts.push_back({UnreadKind::kAfterLineBreaks, CauseFile::kContentTable, content.tailLine,
                     !content.tailHasLf, 0, {}});
  } else if (content.tailUnits > 0 && !nulHides) {
    // Where a NUL ends the text inside a line, the line goes on behind it: the NUL tells.
    parts.push_back({UnreadKind::kLastLine, CauseFile::kContentTable, 0, false, 0, {}});
  }
  if (content.brokenRecords > 0) {
    parts.push_back({UnreadKind::kLinesRunTogether, CauseFile::kContentTable,
                     content.firstLoneBreakLine, !content.firstLoneBreakIsLf, 0, {}});
  }
  if (nulHides) {
    parts.push_back({UnreadKind::kAfterNul, CauseFile::kContentTable, content.zeroLine, false,
                     content.afterZero, {}});
  }
  if (outcome.code.afterZero > 0) {
    parts.push_back({UnreadKind::kAfterNul, CauseFile::kCodeTable, outcome.code.zeroLine, false,
                     outcome.code.afterZero, {}});
  }
  if (outcome.code.cut > 0) {
    parts.push_back({UnreadKind::kCutLines, CauseFile::kCodeTable, outcome.code.firstCutLine,
                     false, outcome.code.cut, {}});
  }
  return parts;
}

std::vector<UnreadPart> ReplacedParts(const GenerationOutcome& outcome) {
  std::vector<UnreadPart> parts;
  const auto add = [&](CauseFile file, const TextLoad& load, std::int32_t line) {
    if (load.status != kLoadOk || load.decoding.replacements == 0) return;
    parts.push_back(
        {UnreadKind::kReplaced, file, line, false, load.decoding.replacements, load.decoding});
  };
  add(CauseFile::kContentTable, outcome.content.load, outcome.content.replacementLine);
  if (outcome.code.read) {
    add(CauseFile::kCodeTable, outcome.code.load, outcome.code.replacementLine);
  }
  return parts;
}

bool FailedUtf8Test(const TableDecoding& decoding) { return decoding.notUtf8Line > 0; }

std::string EncodingName(TextEncoding encoding, bool brief) {
  switch (encoding) {
    case TextEncoding::kUtf8:
      return "UTF-8";
    case TextEncoding::kUtf16Le:
      return "UTF-16LE";
    case TextEncoding::kUtf16Be:
      return "UTF-16BE";
    case TextEncoding::kGbk:
      return "GBK";
    default: {
      // The code page by its number, so that a table read as a Western one on Windows shows.
      const std::uint32_t codePage = AnsiCodePage();
      if (codePage == kCodePageGbk) return brief ? "GBK" : "GBK, the ANSI code page";
      const std::string number = std::to_string(codePage);
      return brief ? "CP" + number : "code page " + number + ", the ANSI code page";
    }
  }
}

std::string UnreadLine(const UnreadPart& part, const std::string& path) {
  const std::string named = std::string("the ") + EnglishName(part.file) + " " + path;
  switch (part.kind) {
    case UnreadKind::kLastLine:
      return "the last line of " + named + " does not end in CR LF and was not read";
    case UnreadKind::kAfterLineBreaks:
      return BreaksFrom(part.line, part.loneCr, named) + ": the text from there on was not read";
    case UnreadKind::kLinesRunTogether:
      return "from line " + std::to_string(part.line) + " on, " + named + " has " +
             (part.loneCr ? "lone CR" : "LF") +
             " line breaks inside records that end in CR LF later: the lines up to each CR LF "
             "ran together into one record";
    case UnreadKind::kAfterNul:
      return named + " holds a NUL character" + OnLine(part.line) + ", where its text ends: " +
             std::to_string(part.units) + (part.units == 1 ? " unit" : " units") +
             " after it " + (part.units == 1 ? "was" : "were") + " not read";
    case UnreadKind::kReplaced: {
      const TableDecoding& decoding = part.decoding;
      const bool one = part.units == 1;
      const bool notUtf8 = FailedUtf8Test(decoding);
      const std::string why =
          !notUtf8 ? ""
          : decoding.notUtf8Line > 0
              ? ", since its line " + std::to_string(decoding.notUtf8Line) +
                    " is not well-formed UTF-8"
              : ", since it is not well-formed UTF-8";
      std::string said = named + ", read as " + EncodingName(decoding.encoding) + why + ", holds " +
                         std::to_string(part.units) + " malformed byte " +
                         (one ? "sequence" : "sequences");
      if (part.line > 0) {
        said += (one ? ", on line " : ", the first on line ") + std::to_string(part.line);
      }
      return said + (one ? ": it was read as U+FFFD" : ": each was read as U+FFFD");
    }
    case UnreadKind::kCutLines:
      if (part.units == 1) {
        return "line " + std::to_string(part.line) + " of " + named +
               " is longer than 4095 units: it was cut there, and the rest read as a line of its "
               "own";
      }
      return named + " has lines longer than 4095 units, the first on line " +
             std::to_string(part.line) + ": they were cut every 4095 units, " +
             std::to_string(part.units) + " times, each rest read as a line of its own";
  }
  return {};
}

bool ShownAsCodePoint(char16_t unit) {
  if (unit < 0x20 || (unit >= 0x7F && unit <= 0x9F)) return true;
  return unit == 0x00AD || unit == 0x061C || unit == 0x180E || (unit >= 0x200B && unit <= 0x200F) ||
         (unit >= 0x2028 && unit <= 0x202E) || (unit >= 0x2060 && unit <= 0x206F) ||
         unit == 0xFEFF || (unit >= 0xFFF9 && unit <= 0xFFFB);
}

std::string ShownText(const std::u16string& text) {
  std::string shown;
  std::size_t run = 0;  // where the units not yet shown begin
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !ShownAsCodePoint(text[i])) continue;
    shown += ToUtf8(text.substr(run, i - run));
    run = i + 1;
    if (i == text.size()) break;
    char escaped[12];
    std::snprintf(escaped, sizeof escaped, "<U+%04X>", static_cast<unsigned>(text[i]));
    shown += escaped;
  }
  return shown;
}

std::string ToUtf8(const std::u16string& text) {
  std::string result(EncodeUtf8(text.data(), text.size(), nullptr, 0), '\0');
  EncodeUtf8(text.data(), text.size(), result.data(), result.size());
  return result;
}

std::u16string ToUtf16(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const auto count = static_cast<std::int32_t>(text.size());
  std::u16string result(static_cast<std::size_t>(DecodeUtf8(bytes, count, nullptr, 0).length),
                        u'\0');
  DecodeUtf8(bytes, count, result.data(), static_cast<std::int32_t>(result.size()));
  return result;
}
