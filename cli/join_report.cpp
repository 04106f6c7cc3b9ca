/*
 * Builds a UTF-8 join report from the engine's callbacks. A table's load, each content record, the
 * content tail and each code table line are counted into JoinReport's fields and lists, and Text
 * then assembles the finished report. OnTableLoaded resets the single LineNumbers that every later
 * callback uses to turn a unit offset into a 1-based line, so a table's record or line callbacks
 * must follow its own load. The record and line callbacks run inside Guard. An allocation failure
 * there only sets a flag, and Text turns that flag into std::bad_alloc.
 */
#include "join_report.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "failure_cause.h"
#include "utf8.h"

namespace {

// Picks the noun by count, so Counted(1, "line", "lines") gives "1 line" and Counted(0, ...) gives
// "0 lines".
std::string Counted(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A word as the report shows it: UTF-8 in quotes, line breaks and other control characters
// named, C1 ones and DEL included, so that every finding stays on one line and none reaches a
// terminal as a command, and the invisible characters that keep a word from joining, a
// byte-order mark or a zero-width space, named as well (ShownAsCodePoint).
std::string Quoted(const char16_t* word) {
  std::string shown = "\"";
  const char16_t* run = word;
  // Appends the UTF-8 of the units from `run` up to `end`. The first EncodeUtf8 call, given no
  // buffer, only measures the size, and the second call fills the space that the resize made.
  auto flush = [&](const char16_t* end) {
    const auto units = static_cast<std::size_t>(end - run);
    const std::size_t start = shown.size();
    shown.resize(start + EncodeUtf8(run, units, nullptr, 0));
    EncodeUtf8(run, units, shown.data() + start, shown.size() - start);
  };
  for (const char16_t* unit = word; *unit != 0; ++unit) {
    // Units that are not named stay in the current run, so plain text is encoded in batches. A
    // named unit flushes the run before it and starts a new run after it, so "a\tb" becomes
    // "\"a<TAB>b\"".
    if (!ShownAsCodePoint(*unit)) continue;
    flush(unit);
    run = unit + 1;
    if (*unit == u'\r') {
      shown += "<CR>";
    } else if (*unit == u'\n') {
      shown += "<LF>";
    } else if (*unit == u'\t') {
      shown += "<TAB>";
    } else {
      char name[12];
      // Any other named unit is shown in hex with at least four digits, such as <U+200B>. The
      // 12-byte buffer holds any 16-bit unit in this form together with its NUL.
      std::snprintf(name, sizeof name, "<U+%04X>", static_cast<unsigned>(*unit));
      shown += name;
    }
  }
  // The last run reaches the terminating zero, whose position the loop above did not keep.
  const char16_t* end = run;
  while (*end != 0)
    ++end;
  flush(end);
  return shown + "\"";
}

bool HoldsLineBreak(const char16_t* word) {
  for (; *word != 0; ++word) {
    if (*word == u'\r' || *word == u'\n') return true;
  }
  return false;
}

const char* MarkName(ByteOrderMark mark) {
  switch (mark) {
    case ByteOrderMark::kUtf8:
      return "UTF-8";
    case ByteOrderMark::kUtf16Le:
      return "UTF-16LE";
    default:
      return "UTF-16BE";
  }
}

// Only conversions from UTF-8 and code pages replace anything.
bool CanReplace(TextEncoding encoding) {
  return encoding != TextEncoding::kUtf16Le && encoding != TextEncoding::kUtf16Be;
}

}  // namespace

// Keeps the offset just past each line break. CR LF is stepped over as one break, and zero units
// are not breaks. For "a\r\nb\nc" this gives {3, 5}.
void LineNumbers::Reset(const char16_t* text, std::int32_t length) {
  m_starts.clear();
  for (std::int32_t i = 0; i < length; ++i) {
    if (text[i] == u'\r' && i + 1 < length && text[i + 1] == u'\n') ++i;
    if (text[i] == u'\r' || text[i] == u'\n') m_starts.push_back(i + 1);
  }
}

std::int32_t LineNumbers::LineOf(std::int32_t offset) const {
  const auto later = std::upper_bound(m_starts.begin(), m_starts.end(), offset);
  return static_cast<std::int32_t>(later - m_starts.begin()) + 1;
}

std::string JoinReport::List::Text(const std::string& lead) const {
  std::string text = lead + Counted(count, one, many) + what + "\n";
  for (const std::string& entry : entries)
    text += entry + "\n";
  const auto listed = static_cast<std::int64_t>(entries.size());
  // Add stops storing text after kListedEntries but keeps counting. With 130 entries, 100 are
  // printed and then "not listed: 30 more ...".
  if (count > listed) {
    const std::int64_t rest = count - listed;
    text += lead + "not listed: " + std::to_string(rest) + " more " + (rest == 1 ? one : many) +
            what + "\n";
  }
  return text;
}

JoinReport::JoinReport(std::string contentPath, std::string codePath) {
  m_content.path = std::move(contentPath);
  m_code.path = std::move(codePath);
}

std::string JoinReport::Line(std::int32_t offset) const {
  return "line " + std::to_string(m_lines.LineOf(offset));
}

void JoinReport::OnTableLoaded(TableKind table, const TextLoad& load,
                               const LoadedText& text) noexcept {
  Guard([&] {
    m_table = table == TableKind::kContent ? &m_content : &m_code;
    m_table->read = true;
    m_table->status = load.status;
    m_table->failure = load.failure;
    // The bytes count as decoded on success, and also when only the memory for the text ran out.
    m_table->decoded =
        load.failure == LoadFailure::kNone || load.failure == LoadFailure::kNoMemoryForText;
    m_table->decoding = load.decoding;
    m_table->size = load.size;
    m_table->replacements = load.decoding.replacements;
    // Without text, the line-based fields keep their defaults (-1 and 0), which TableText reads as
    // "none".
    if (text.text == nullptr) return;
    m_lines.Reset(text.text, text.length);
    if (load.decoding.firstReplacement >= 0) {
      m_table->firstReplacement = m_lines.LineOf(load.decoding.firstReplacement);
    }
    // Only the first zero unit counts. The units after it are counted without the zero itself, so
    // with length 10 and a zero at 6 that is 3 units.
    const char16_t* zero = std::find(text.text, text.text + text.length, u'\0');
    if (zero != text.text + text.length) {
      const auto offset = static_cast<std::int32_t>(zero - text.text);
      m_table->zeroLine = m_lines.LineOf(offset);
      m_table->unitsAfterZero = text.length - offset - 1;
    }
  });
}

void JoinReport::OnContentRecord(std::int32_t offset, const char16_t* word,
                                 ContentRecordOutcome outcome, std::int32_t winner) noexcept {
  // Once memory has run out, Guard skips every later callback, so the counts stop where the
  // failure happened.
  Guard([&] { AddContentRecord(offset, word, outcome, winner); });
}

void JoinReport::AddContentRecord(std::int32_t offset, const char16_t* word,
                                  ContentRecordOutcome outcome, std::int32_t winner) {
  // This is a lambda so the prefix string is built only while the list still stores entries in
  // full.
  const auto at = [&] { return "content table " + Line(offset) + ": "; };
  switch (outcome) {
    case ContentRecordOutcome::kIndexed:
      ++m_indexed;
      if (HoldsLineBreak(word)) {
        m_breakInWord.Add([&] { return at() + "word " + Quoted(word) + " holds a lone CR or LF"; });
      }
      break;
    case ContentRecordOutcome::kDuplicate:
      m_duplicates.Add(
          [&] { return at() + "word " + Quoted(word) + " already indexed from " + Line(winner); });
      break;
    case ContentRecordOutcome::kNoMemory:
      m_noMemory.Add([&] { return at() + "record left out for lack of memory"; });
      break;
    case ContentRecordOutcome::kWithoutTab:
      m_withoutTab.Add([&] { return at() + "record without a TAB"; });
      break;
  }
}

void JoinReport::OnContentTail(std::int32_t offset, std::int32_t units) noexcept {
  // Only stores two numbers and searches the line starts, with no allocation and so no Guard.
  m_tailLine = m_lines.LineOf(offset);
  m_tailUnits = units;
}

void JoinReport::OnCodeLine(std::int32_t offset, const char16_t* word, CodeLineOutcome outcome,
                            bool cut) noexcept {
  Guard([&] { AddCodeLine(offset, word, outcome, cut); });
}

void JoinReport::AddCodeLine(std::int32_t offset, const char16_t* word, CodeLineOutcome outcome,
                             bool cut) {
  ++m_linesRead;
  // The rest of a line that was cut is read as a line of its own, on the same line.
  const bool rest = m_lineWasCut;
  // A cut line's remainder arrives as the next call, so the flag from the previous call marks this
  // line as that remainder.
  m_lineWasCut = cut;
  const auto at = [&] {
    return "code table " + Line(offset) + (rest ? ", the rest after a cut" : "") + ": ";
  };
  // A cut line is listed here and also counted under its own outcome below.
  if (cut) m_cutLines.Add([&] { return at() + "line cut at 4095 units"; });
  switch (outcome) {
    case CodeLineOutcome::kWritten:
      ++m_written;
      break;
    case CodeLineOutcome::kWordNotFound:
      m_notFound.Add([&] { return at() + "word " + Quoted(word) + " not in the content table"; });
      break;
    case CodeLineOutcome::kWithoutTab:
      // An empty line is no line that lacks its TAB: a blank first line, or the line break
      // after a line of exactly 4095 units.
      if (word[0] == 0) {
        ++m_emptyLines;
      } else {
        m_linesWithoutTab.Add([&] { return at() + "line without a TAB"; });
      }
      break;
  }
}

std::string JoinReport::TableText(const Table& table, const char* name) const {
  const std::string lead = std::string(name) + ": ";
  std::string text = lead + table.path + "\n";
  // A table that was not read, or that failed before decoding, gets only its path and one line
  // about the failure.
  if (!table.read) return text + lead + "not read\n";
  switch (table.failure) {
    case LoadFailure::kFile:
      return text + lead + "cannot be opened\n";
    case LoadFailure::kSizeUnknown:
      return text + lead + "its size cannot be taken\n";
    case LoadFailure::kRead:
      return text + lead + "a read failed before its end\n";
    case LoadFailure::kTooLarge:
      return text + lead + Counted(table.size, "byte", "bytes") + ", more than the " +
             std::to_string(kLargestTableBytes) + " that can be read\n";
    case LoadFailure::kNoMemory:
      return text + lead + "does not fit in memory\n";
    // kNone and kNoMemoryForText fall through to the decoding details, since decoding was done.
    default:
      break;
  }
  const TableDecoding& decoding = table.decoding;
  text += lead + Counted(decoding.bytes, "byte", "bytes") + ", read as " +
          EncodingName(decoding.encoding);
  // "with byte-order mark" is added only for a mark that was found and consumed. A mark that was
  // kept as text is told separately below.
  if (decoding.mark != ByteOrderMark::kNone && !decoding.markKept) {
    text += " with byte-order mark";
  }
  text += decoding.forced ? " (forced)" : " (detected)";
  if (decoding.markKept) {
    text += std::string("; its ") + MarkName(decoding.mark) +
            " byte-order mark does not match and was read as text";
  }
  text += "\n";
  // UTF-16 input never yields replacements, so it gets no replacement line.
  if (CanReplace(decoding.encoding)) {
    text += lead + Counted(table.replacements, "replacement character", "replacement characters") +
            " from decoding";
    if (table.replacements > 0) {
      text += ", the first on line " + std::to_string(table.firstReplacement);
    }
    text += "\n";
  }
  if (table.failure == LoadFailure::kNoMemoryForText) {
    return text + lead + "its text does not fit in memory\n";
  }
  // Lines are 1-based, so 0 means no zero unit was found.
  if (table.zeroLine > 0) {
    text += std::string(name) + " line " + std::to_string(table.zeroLine) +
            ": a zero unit ends the text; " + Counted(table.unitsAfterZero, "unit", "units") +
            " after it left unread\n";
  }
  return text;
}

std::string JoinReport::Text(const std::string& result, std::int32_t written) const {
  // A memory failure noted by Guard during the callbacks surfaces here, before any of the report
  // is built.
  if (m_outOfMemory) throw std::bad_alloc();
  std::string text = "lantra-cli join report\n\n";
  text += TableText(m_content, "content table");
  // Record counts are shown only for a table that loaded with kLoadOk. Otherwise its failure lines
  // above stand alone.
  if (m_content.read && m_content.status == kLoadOk) {
    const std::string lead = "content table: ";
    text += lead + Counted(m_indexed, "record", "records") + " indexed\n";
    text += m_withoutTab.Text(lead);
    text += m_duplicates.Text(lead);
    // The no-memory list appears only when it is non-empty. The other lists always print their
    // count, even "0 records".
    if (m_noMemory.count > 0) text += m_noMemory.Text(lead);
    const std::int64_t records =
        m_indexed + m_withoutTab.count + m_duplicates.count + m_noMemory.count;
    if (m_tailUnits == 0) {
      text += lead + "nothing after the last CR LF\n";
    } else if (records == 0) {
      text +=
          lead + "no CR LF ends a record; " +
          (m_tailUnits == 1 ? "its only unit" : "all " + Counted(m_tailUnits, "unit", "units")) +
          " left unread\n";
    } else {
      text += lead + Counted(m_tailUnits, "unit", "units") +
              " after the last CR LF left unread, from line " + std::to_string(m_tailLine) + "\n";
    }
    text += m_breakInWord.Text(lead);
  }
  text += "\n";
  text += TableText(m_code, "code table");
  if (m_code.read && m_code.status == kLoadOk) {
    const std::string lead = "code table: ";
    text += lead + Counted(m_linesRead, "line", "lines") + " read\n";
    if (m_emptyLines > 0) {
      text += lead + Counted(m_emptyLines, "empty line", "empty lines") + ", ignored\n";
    }
    text += m_linesWithoutTab.Text(lead);
    text += m_cutLines.Text(lead);
    text += m_notFound.Text(lead);
    // Records formatted for a result that could not be written are none written.
    const bool lost = written == 0 && m_written > 0;
    text += lead + Counted(m_written, "record", "records") +
            (lost ? " formatted, none written\n" : " written\n");
  }
  // The result line closes the report whichever tables were read.
  return text + "\nresult: " + result + "\n";
}
