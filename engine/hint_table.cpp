#include "hint_table.h"

#include "code_pipeline.h"
#include "generation_observer.h"
#include "line_reading.h"
#include "memory.h"
#include "output_stream.h"
#include "platform/file_system.h"
#include "platform/threads.h"

namespace {

constexpr char16_t kTab = u'\t';
constexpr char16_t kLf = u'\n';
constexpr char16_t kCr = u'\r';

// How many content records are cut before their words go into the index together, and how
// many code table lines are read before their words are looked up together.
constexpr int kInsertBatch = kIndexBatch;
constexpr int kLineBatch = kIndexBatch;
// How many units of a streamed text are cut into records between two looks at the stream.
constexpr std::int32_t kStretchUnits = 1 << 16;

// Process-wide, as the generation is: the record buffer, the line reader's position, the
// batch of code table lines, and the bytes of the content table, kept for the code table's,
// with the content table's identity, so that the result never replaces it.
char16_t g_record[kRecordBufferLength];
const char16_t* g_linePosition = nullptr;
// Each line buffer is followed by one unused cache line: buffers of 8 KiB each would otherwise
// begin in the same cache set, and the beginnings are all that most lines use.
constexpr int kLineStagger = 64 / sizeof(char16_t);
char16_t g_lines[kLineBatch][kLineBufferLength + kLineStagger];
ReadBuffer g_tableBytes;
bool g_contentIdentified = false;
FileIdentity g_contentIdentity;

// The code table, loaded on a thread of its own while the content index is built: into the
// buffer of table bytes, which the content table no longer needs once its text is decoded.
struct CodePreload {
  bool running = false;
  ThreadHandle thread = 0;
  const char16_t* path = nullptr;  // the caller's, kept until GenerateHintTable
  TextEncoding encoding = TextEncoding::kAuto;
  LoadedText text;
  TextLoad load;
  int status = kLoadOk;
};
CodePreload g_preload;

void RunPreload(void*) {
  g_preload.status = LoadTextFile(g_preload.path, g_preload.encoding, &g_tableBytes,
                                  &g_preload.text, &g_preload.load);
  ReleaseReadBuffer(&g_tableBytes);
}

// Waits for the code table's loading thread, if one runs. True when it ran.
bool FinishPreload() {
  if (!g_preload.running) return false;
  JoinThread(g_preload.thread);
  g_preload.running = false;
  return true;
}

// Ends a preload that no generation takes: its text goes.
void DropPreload() {
  if (FinishPreload()) ReleaseLoadedText(&g_preload.text);
}

// The threads that a generation may use.
int ThreadsOf(const GenerationSettings& settings) {
  return settings.threads > 0 ? settings.threads : CoreCount();
}

bool SameText(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Tells the observer what became of a content record with a TAB, by IndexInsertBatch's result.
void NoteContentRecord(GenerationObserver* observer, const LoadedText& content, ContentIndex index,
                       const char16_t* record, int inserted) {
  const auto offset = static_cast<std::int32_t>(record - content.text);
  if (inserted == kInsertAdded) {
    observer->OnContentRecord(offset, record, ContentRecordOutcome::kIndexed, -1);
  } else if (inserted == kInsertNoMemory) {
    observer->OnContentRecord(offset, record, ContentRecordOutcome::kNoMemory, -1);
  } else {
    const char16_t* winner = IndexFind(index, record);
    observer->OnContentRecord(offset, record, ContentRecordOutcome::kDuplicate,
                              static_cast<std::int32_t>(winner - content.text));
  }
}

// The line of the unit at `offset` of a text cut into records, as an editor counts lines: CR LF,
// a lone CR and a lone LF each end one. The CR of every record's CR LF is zero by now, and its LF
// still ends the line.
std::int32_t LineInCutText(const char16_t* text, std::int32_t offset) {
  std::int32_t line = 1;
  for (std::int32_t i = 0; i < offset; ++i) {
    if (text[i] == kLf || (text[i] == kCr && text[i + 1] != kLf)) ++line;
  }
  return line;
}

// Where the text, whose reading stopped at the zero unit `end`, holds its first zero unit
// before its length: its offset, or -1, and the units after it.
void NoteEarlyZeroUnit(const LoadedText& text, const char16_t* end, std::int32_t* zeroUnit,
                       std::int32_t* afterZero) {
  const auto at = static_cast<std::int32_t>(end - text.text);
  *zeroUnit = at < text.length ? at : -1;
  *afterZero = at < text.length ? text.length - at - 1 : 0;
}

}  // namespace

std::int32_t GetResultPath(char16_t* path) {
  const auto nameLength = static_cast<std::int32_t>(TextLength(kResultFileName));
  std::int32_t n = GetTempFolder(path, kPathLength);
  if (n <= 0 || n >= kPathLength || n + nameLength + 2 >= kPathLength) {
    path[0] = 0;
    return 0;
  }
  if (path[n - 1] != kPathSeparator) path[n++] = kPathSeparator;
  for (std::int32_t i = 0; i <= nameLength; ++i) path[n + i] = kResultFileName[i];
  return n + nameLength;
}

void BuildContentIndex(LoadedText* content, const char16_t* path, ContentIndex* index) {
  GenerationOutcome outcome;
  BuildContentIndex(content, path, index, GenerationSettings{}, &outcome);
}

void BuildContentIndex(LoadedText* content, const char16_t* path, ContentIndex* index,
                       const GenerationSettings& settings, GenerationOutcome* outcome) {
  GenerationObserver* const observer = settings.observer;
  ContentTableOutcome& told = outcome->content;
  told = ContentTableOutcome{};
  DropPreload();
  content->text = nullptr;
  content->length = 0;
  // With a second core the text is decoded on it as it is read, while the records already
  // decoded go into the index, and then the code table is read and decoded there while the rest
  // go in.
  const bool parallel = observer == nullptr && ThreadsOf(settings) > 1;
  TextStream stream;
  bool streaming = false;
  int status = parallel ? ReadTableBytesAndStream(path, &g_tableBytes, settings.contentEncoding,
                                                  &told.load, &stream, &streaming)
                        : ReadTableBytes(path, &g_tableBytes, &told.load);
  g_contentIdentified = told.load.identified;
  g_contentIdentity = told.load.identity;
  if (status == kLoadOk && !streaming) {
    status = DecodeTableBytes(&g_tableBytes, settings.contentEncoding, content, &told.load);
  }
  if (observer != nullptr) observer->OnTableLoaded(TableKind::kContent, told.load, *content);
  if (status != kLoadOk) {
    ReleaseReadBuffer(&g_tableBytes);
    return;
  }
  // The code table's bytes go into the buffer of the content table's once its text is decoded,
  // and only once a word has gone into the index: no code table is read for an empty index.
  bool codeTableRead = false;
  bool textWhole = !streaming;
  bool wordOffered = false;
  auto readCodeTable = [&] {
    if (settings.codeTable == nullptr || !parallel || codeTableRead) return;
    if (!textWhole || !wordOffered) return;
    codeTableRead = true;
    g_preload.path = settings.codeTable;
    g_preload.encoding = settings.codeEncoding;
    g_preload.running = StartThread(RunPreload, nullptr, &g_preload.thread);
  };

  // Without an observer to tell of each record as it goes in, the words are gathered and the
  // index is built from them at once (IndexBuild), which counts what became of them.
  IndexWords gathered;
  bool gathering = false;
  auto startGathering = [&] {
    // A record ends in CR LF, two units of at least a byte each.
    const auto words = static_cast<std::int32_t>(told.load.delivered / 2 + 1);
    gathering = observer == nullptr && *index == nullptr && StartIndexWords(&gathered, words);
  };
  auto buildIndex = [&] {
    if (!gathering) return;
    IndexBuild(&gathered, index, &told.indexed, &told.duplicates, &told.notIndexed);
    gathering = false;
  };

  // The records are cut a batch at a time; their words go into the index in table order (see
  // IndexInsertBatch), and then the observer hears of each record in table order. Once a word
  // found no memory, no further word is offered: the generation has failed.
  char16_t* records[kInsertBatch];
  bool hasTab[kInsertBatch];
  int pending = 0;
  // The text being cut, which a streamed one becomes `content->text` only once it is whole: the
  // offsets of the records count from here.
  const char16_t* base = nullptr;
  auto insertPending = [&] {
    const char16_t* words[kInsertBatch];
    int added[kInsertBatch];
    int count = 0;
    for (int i = 0; i < pending; ++i) {
      if (hasTab[i]) {
        words[count++] = records[i];
      } else if (told.withoutTab++ == 0) {
        told.firstWithoutTab = static_cast<std::int32_t>(records[i] - base);
      }
    }
    told.records += pending;
    const int batch = pending;
    pending = 0;
    if (count > 0 && !wordOffered) {
      wordOffered = true;
      readCodeTable();
    }
    // Without room to gather more, the words so far go into the index at once, and the
    // others one after the other.
    if (gathering && AddIndexWords(&gathered, words, count)) return;
    buildIndex();
    if (told.notIndexed == 0) IndexInsertBatch(index, words, count, added);
    // From the first word that found no memory on, no word counts as offered: the index is
    // released in the end, whatever the later words of the batch found.
    bool failed = told.notIndexed != 0;
    for (int i = 0; i < count; ++i) {
      failed = failed || added[i] == kInsertNoMemory;
      if (failed) added[i] = kInsertNoMemory;
    }
    for (int i = 0, word = 0; i < batch; ++i) {
      if (!hasTab[i]) {
        if (observer != nullptr) {
          observer->OnContentRecord(static_cast<std::int32_t>(records[i] - base), records[i],
                                    ContentRecordOutcome::kWithoutTab, -1);
        }
        continue;
      }
      const int inserted = added[word++];
      told.indexed += inserted == kInsertAdded ? 1 : 0;
      told.duplicates += inserted == kInsertPresent ? 1 : 0;
      told.notIndexed += inserted == kInsertNoMemory ? 1 : 0;
      if (observer != nullptr) NoteContentRecord(observer, *content, *index, records[i], inserted);
    }
  };
  // Cuts the text into records, reading only the units that are final: below `limit`, which a
  // streamed text moves on as it is decoded. Returns false when the streamed bytes turned out
  // not to be well-formed UTF-8.
  char16_t* record = nullptr;
  char16_t* scan = nullptr;
  // The first lone CR or LF of the record being cut, which runs two lines into one record.
  const char16_t* loneBreak = nullptr;
  // The first TAB of the record being cut, which ends its word.
  char16_t* tab = nullptr;
  auto cutRecords = [&](char16_t* text, TextStream* from) {
    base = text;
    record = text;
    scan = text;
    loneBreak = nullptr;
    tab = nullptr;
    const char16_t* limit = from != nullptr ? text : text + content->length + 1;
    bool skipping = false;  // after a CR LF: passing the CR and LF units that follow it
    for (;;) {
      while (scan < limit) {
        if (skipping) {
          if (*scan == kCr || *scan == kLf) {
            ++scan;
            continue;
          }
          skipping = false;
          record = scan;
          tab = nullptr;
        }
        // Nearly every unit ends nothing and is passed four at a time: only the zero unit, TAB,
        // LF and CR, all below 14, stop the scan.
        scan = FindControlUnit(scan, limit);
        if (scan == limit) break;
        const char16_t unit = *scan;
        if (unit == 0) return true;
        if (unit != kCr) {
          if (unit == kTab && tab == nullptr) tab = scan;
          if (unit == kLf && loneBreak == nullptr) loneBreak = scan;
          ++scan;
          continue;
        }
        if (scan + 1 == limit) break;  // the unit after the CR is not decoded yet
        if (scan[1] != kLf) {
          if (loneBreak == nullptr) loneBreak = scan;
          ++scan;
          continue;
        }
        if (loneBreak != nullptr) {
          if (told.brokenRecords++ == 0) {
            told.firstLoneBreak = static_cast<std::int32_t>(loneBreak - base);
            told.firstLoneBreakIsLf = *loneBreak == kLf;
          }
          loneBreak = nullptr;
        }
        // The CR and the first TAB are overwritten, so the word and the hint become two texts
        // in place, and the hint is found right behind its word.
        *scan = 0;
        if (tab != nullptr) *tab = 0;
        records[pending] = record;
        hasTab[pending] = tab != nullptr;
        if (++pending == kInsertBatch) insertPending();
        scan += 2;
        skipping = true;
      }
      bool done = false;
      const std::int32_t decoded =
          WaitForText(from, static_cast<std::int32_t>(scan - text) + 1, &done);
      if (decoded < 0) return false;
      // The records run behind the decoding: the stream is asked again after a stretch, so that
      // the code table's loading starts as soon as the content table's text is whole.
      const char16_t* end = text + decoded + (done ? 1 : 0);
      limit = end - scan > kStretchUnits ? scan + kStretchUnits : end;
      if (done) {
        textWhole = true;
        readCodeTable();
      }
    }
  };
  // Cuts the streamed text; false, with the text gone, when it was not well-formed UTF-8.
  auto cutStream = [&] {
    // A zero unit ends the records before the decoding ends, and the bytes behind it may yet
    // turn out not to be UTF-8: the decoding's own end decides.
    bool done = false;
    const bool wellFormed = cutRecords(stream.text, &stream) &&
                            WaitForText(&stream, INT32_MAX, &done) >= 0;
    // The gathered words point into the text, which goes when it was not UTF-8 after all.
    if (!wellFormed && gathering) {
      ReleaseIndexWords(&gathered);
      gathering = false;
    }
    FinishTextStream(&stream, content, &told.load.decoding);
    return wellFormed;
  };
  startGathering();
  if (!streaming) {
    cutRecords(content->text, nullptr);
  } else if (!cutStream()) {
    // Not UTF-8 after all: everything is done again from the bytes, in a code page where that
    // too can be streamed.
    IndexRelease(index);
    pending = 0;
    wordOffered = false;
    const TextLoad load = told.load;
    told = ContentTableOutcome{};
    told.load = load;
    if (StartTextStream(g_tableBytes, settings.contentEncoding, true, &told.load, &stream)) {
      startGathering();
      cutStream();
    } else {
      status = DecodeTableBytes(&g_tableBytes, settings.contentEncoding, content, &told.load);
      if (status != kLoadOk) {
        ReleaseReadBuffer(&g_tableBytes);
        return;
      }
      textWhole = true;
      startGathering();
      cutRecords(content->text, nullptr);
    }
  }
  insertPending();
  buildIndex();
  NoteEarlyZeroUnit(*content, scan, &told.zeroUnit, &told.afterZero);
  told.tailOffset = static_cast<std::int32_t>(record - content->text);
  told.tailUnits = static_cast<std::int32_t>(scan - record);
  // No CR LF is left in the tail: a CR there stands alone, and so does an LF.
  for (const char16_t* unit = record; unit != scan && !told.tailHasLf; ++unit) {
    told.tailHasLf = *unit == kLf;
    told.tailHasLineBreak = told.tailHasLineBreak || IsLineBreak(*unit);
  }
  // Counted only where the tail's line breaks leave records out, which a cause then names.
  if (told.tailHasLineBreak) told.tailLine = LineInCutText(content->text, told.tailOffset);
  if (told.brokenRecords > 0) {
    told.firstLoneBreakLine = LineInCutText(content->text, told.firstLoneBreak);
  }
  if (told.zeroUnit >= 0) told.zeroLine = LineInCutText(content->text, told.zeroUnit);
  if (told.load.decoding.firstReplacement >= 0) {
    told.replacementLine = LineInCutText(content->text, told.load.decoding.firstReplacement);
  }
  if (observer != nullptr && scan != record) {
    observer->OnContentTail(told.tailOffset, told.tailUnits);
  }
  // An index that lacks a record is no index to generate from: it would leave out hints
  // without a word of warning.
  if (told.notIndexed > 0) IndexRelease(index);
  // No code table is read after an empty index.
  if (*index == nullptr) {
    DropPreload();
    ReleaseReadBuffer(&g_tableBytes);
  }
}

std::int32_t ReadTextLine(char16_t* line, const char16_t* text) {
  line[0] = 0;
  const char16_t* position = text != nullptr ? text : g_linePosition;
  if (position == nullptr) return 0;
  const std::int32_t consumed = CopyLine(line, position);
  g_linePosition = position + consumed;
  return consumed;
}

void WriteFormatted(OutputStream* output, const char16_t* format,
                    std::initializer_list<const char16_t*> args) {
  const char16_t* const* arg = args.begin();
  std::int32_t used = 0;
  // False once a piece could not be written: the rest of the record would go nowhere.
  auto put = [&](char16_t unit) {
    // A record that outgrows the buffer goes out in pieces rather than being cut.
    if (used == kRecordBufferLength - 1) {
      WriteUnits(output, g_record, static_cast<std::size_t>(used));
      used = 0;
      if (output->failed) return false;
    }
    g_record[used++] = unit;
    return true;
  };
  for (const char16_t* f = format; *f != 0; ++f) {
    if (f[0] == u'%' && f[1] == u's' && arg != args.end()) {
      for (const char16_t* s = *arg++; *s != 0; ++s) {
        if (!put(*s)) return;
      }
      ++f;
    } else if (!put(*f)) {
      return;
    }
  }
  g_record[used] = 0;
  WriteUnits(output, g_record, static_cast<std::size_t>(used));
}

std::int32_t GenerateHintTable(ContentIndex index, const char16_t* prefix,
                               const char16_t* resultPath, const char16_t* codePath,
                               const char16_t* suffix) {
  GenerationOutcome outcome;
  return GenerateHintTable(index, prefix, resultPath, codePath, suffix, GenerationSettings{},
                           &outcome);
}

namespace {

// Why the result cannot go to `resultPath`, before anything is written: kNone when it can.
ResultStage CheckResultPath(const char16_t* resultPath, const char16_t* codePath) {
  if (resultPath[0] == 0) return ResultStage::kNoPath;
  FileIdentity result;
  if (g_contentIdentified && IdentifyPath(resultPath, &result) && result == g_contentIdentity) {
    return ResultStage::kSameAsContent;
  }
  if (IsSameFile(resultPath, codePath)) return ResultStage::kSameAsCode;
  return ResultStage::kNone;
}

}  // namespace

std::int32_t GenerateHintTable(ContentIndex index, const char16_t* prefix,
                               const char16_t* resultPath, const char16_t* codePath,
                               const char16_t* suffix, const GenerationSettings& settings,
                               GenerationOutcome* outcome) {
  GenerationObserver* const observer = settings.observer;
  CodeTableOutcome& told = outcome->code;
  told = CodeTableOutcome{};
  outcome->result = ResultOutcome{};
  outcome->count = 0;
  // A code table loaded ahead is taken only when it is this one, read as this one is to be read.
  const bool preloaded = g_preload.running && observer == nullptr &&
                         SameText(g_preload.path, codePath) &&
                         g_preload.encoding == settings.codeEncoding;
  if (!preloaded) DropPreload();
  outcome->result.stage = CheckResultPath(resultPath, codePath);
  if (outcome->result.stage == ResultStage::kNoPath) {
    char16_t none[1];
    // With its final separator and the zero unit.
    const std::int32_t needed = GetTempFolder(none, 1);
    outcome->result.folderLength = needed > 1 ? needed - 2 : 0;
  }
  OutputStream output;
  if (outcome->result.stage != ResultStage::kNone) {
    DropPreload();
    ReleaseReadBuffer(&g_tableBytes);
    return 0;
  }
  if (OpenOutputStream(&output, resultPath, settings.result, &outcome->result.file) == 0) {
    outcome->result.stage = ResultStage::kCreate;
    DropPreload();
    ReleaseReadBuffer(&g_tableBytes);
    return 0;
  }
  WriteBytes(&output, "\xFF\xFE", 2);
  LoadedText code;
  int status = kLoadOk;
  if (preloaded) {
    FinishPreload();
    code = g_preload.text;
    g_preload.text = LoadedText{};
    told.load = g_preload.load;
    status = g_preload.status;
  } else {
    status = LoadTextFile(codePath, settings.codeEncoding, &g_tableBytes, &code, &told.load);
  }
  ReleaseReadBuffer(&g_tableBytes);
  told.read = true;
  if (observer != nullptr) observer->OnTableLoaded(TableKind::kCode, told.load, code);
  if (status != kLoadOk) {
    CloseOutputStream(&output, false);
    return 0;
  }
  std::int32_t count = 0;
  std::int32_t start = 0;  // where the next line begins in the code table's text
  const int threads = ThreadsOf(settings);
  bool enoughMemory = true;
  if (observer == nullptr && threads > 1) {
    enoughMemory =
        JoinCodeTable(index, code, prefix, suffix, threads, &output, &told, &count, &start);
  }
  // The lines are read a batch at a time and their words looked up side by side; then, in line
  // order, each line's record is written and the observer hears of the line. Only the batch of
  // lines is held, never the whole table. A failed write ends the generation.
  const char16_t* text = code.text;
  bool more = observer != nullptr || threads <= 1;
  while (more && !output.failed) {
    const char16_t* words[kLineBatch];
    const char16_t* codes[kLineBatch];  // null for a line without a TAB
    std::int32_t starts[kLineBatch];
    std::int32_t consumed[kLineBatch];
    int lines = 0;
    for (; lines < kLineBatch; ++lines) {
      char16_t* line = g_lines[lines];
      consumed[lines] = ReadTextLine(line, text);
      if (consumed[lines] == 0) {
        more = false;
        break;
      }
      text = nullptr;
      starts[lines] = start;
      start += consumed[lines];
      char16_t* tab = line;
      while (*tab != kTab && *tab != 0)
        ++tab;
      // A line without a TAB is looked up whole, in vain: rare, and cheaper than a gap.
      codes[lines] = *tab == 0 ? nullptr : tab + 1;
      *tab = 0;
      words[lines] = line;
    }
    const char16_t* found[kLineBatch];
    IndexFindBatch(index, words, lines, found);
    // A found word's text is in the cache already, but a long hint runs on into the next line.
    for (int i = 0; i < lines; ++i) {
      if (found[i] != nullptr) Prefetch(found[i] + 32);
    }
    for (int i = 0; i < lines && !output.failed; ++i) {
      CodeLineOutcome lineOutcome = CodeLineOutcome::kWithoutTab;
      if (codes[i] != nullptr) {
        lineOutcome =
            found[i] != nullptr ? CodeLineOutcome::kWritten : CodeLineOutcome::kWordNotFound;
      }
      ++told.lines;
      if (lineOutcome == CodeLineOutcome::kWritten) {
        const char16_t* hint = found[i] + TextLength(found[i]) + 1;
        WriteFormatted(&output, kRecordFormat,
                       {words[i], words[i], hint, prefix, codes[i], suffix});
        ++count;
      } else if (lineOutcome == CodeLineOutcome::kWordNotFound) {
        ++told.notFound;
      } else {
        ++told.withoutTab;
      }
      const bool cut = consumed[i] == kLineBufferLength - 1 &&
                       IsCutLine(code.text + starts[i] + consumed[i]);
      told.cut += cut ? 1 : 0;
      if (cut && told.firstCut < 0) told.firstCut = starts[i];
      if (observer != nullptr) observer->OnCodeLine(starts[i], words[i], lineOutcome, cut);
    }
  }
  told.written = count;
  // Only a generation that read the whole text knows where it ended.
  if (!output.failed && enoughMemory) {
    NoteEarlyZeroUnit(code, code.text + start, &told.zeroUnit, &told.afterZero);
  }
  // Lines are counted only where there is something to tell of one.
  if (told.firstCut >= 0) told.firstCutLine = LineInCutText(code.text, told.firstCut);
  if (told.zeroUnit >= 0) told.zeroLine = LineInCutText(code.text, told.zeroUnit);
  if (told.load.decoding.firstReplacement >= 0) {
    told.replacementLine = LineInCutText(code.text, told.load.decoding.firstReplacement);
  }
  // The text goes now: a later ReadTextLine without a text of its own finds no line in it.
  g_linePosition = nullptr;
  ReleaseLoadedText(&code);
  if (!enoughMemory) {
    CloseOutputStream(&output, false);
    outcome->result.stage = ResultStage::kNoMemory;
    return 0;
  }
  // Nothing to write, or a write that failed: the file at the result path stays as it was. The
  // last bytes go out before the renaming, so that their failure is told as the write's it is.
  if (count > 0) FlushOutputStream(&output);
  const bool wrote = !output.failed;
  if (CloseOutputStream(&output, count > 0) == 0) {
    if (count > 0 || !wrote) {
      // A file that the system did not keep when it was closed was not written.
      const bool kept = wrote && output.status.problem != FileProblem::kNotKept;
      outcome->result.stage = kept ? ResultStage::kCommit : ResultStage::kWrite;
      outcome->result.file = output.status;
      outcome->result.replacing = output.file.replacing;
    }
    return 0;
  }
  outcome->count = count;
  return count;
}
