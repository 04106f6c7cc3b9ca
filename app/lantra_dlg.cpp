#include "lantra_dlg.h"

#include <cstdint>
#include <string>

#include "failure_cause.h"
#include "hint_table.h"
#include "platform/file_system.h"
#include "res/resource.h"

namespace {

constexpr OpenFileRequest kTableFileRequest = {u"文本文件(*.txt)", u"*.txt", u"txt", u"*.txt"};

// Room to read a path field whole, to tell a path that is too long from one that fits.
constexpr int kFieldReadLength = 4096;

// A message of the dialog, and after a blank line the sentence that says why, when there is one.
std::u16string WithCause(const char16_t* message, const std::u16string& cause) {
  std::u16string text = message;
  if (!cause.empty()) text += u"\n\n" + cause;
  return text;
}

// A table's path longer than a field of kPathLength units holds. Its first units may name
// another file, which would be read instead of the one typed: such a path is refused whole,
// with what is wrong with it as typed.
bool TooLong(int length) { return length > kPathLength - 1; }

// `message` with the cause of a path refused as typed.
std::u16string WithTypedCause(const char16_t* message, CauseKind typed, CauseFile file,
                              const char16_t* path) {
  FailureCause cause;
  cause.kind = typed;
  cause.file = file;
  return WithCause(message, CauseSentence(cause, path));
}

// When no program takes the result file: what it holds and where it is, to be opened by hand.
std::u16string ResultNotOpenedText(std::int32_t count, const char16_t* resultPath) {
  const std::string digits = std::to_string(count);
  return u"已生成 " + std::u16string(digits.begin(), digits.end()) +
         u" 条提示码。\n\n没有程序可以打开结果文件，它保存在：\n" + resultPath;
}

}  // namespace

const CommandEntry CLantraDlg::kMessageMap[] = {
    OnClicked(IDOK, &CLantraDlg::OnGenerate),
    OnClicked(IDC_BROWSE_CONTENT_TABLE, &CLantraDlg::OnBrowseContentTable),
    OnClicked(IDC_BROWSE_CODE_TABLE, &CLantraDlg::OnBrowseCodeTable),
};

UiPoint MinimizedIconPosition(UiSize client, UiSize icon) {
  return {(client.width - icon.width + 1) / 2, (client.height - icon.height + 1) / 2};
}

CLantraDlg::CLantraDlg()
    : CModalDialog(IDD_HINT_TABLE_DIALOG, nullptr), m_hAppIcon(LoadAppIcon(IDI_APP_ICON)) {}

bool CLantraDlg::OnInitDialog() {
  CModalDialog::OnInitDialog();
  SetIcon(m_hAppIcon, true);
  SetIcon(m_hAppIcon, false);
  return true;
}

void CLantraDlg::OnPaint() {
  if (!IsMinimized()) {
    CModalDialog::OnPaint();
    return;
  }
  CPaintContext paint(*this);
  paint.EraseIconBackground();
  paint.DrawIconAt(MinimizedIconPosition(ClientSize(), SystemIconSize()), m_hAppIcon);
}

IconHandle CLantraDlg::OnQueryDragIcon() {
  return m_hAppIcon;
}

std::span<const CommandEntry> CLantraDlg::GetMessageMap() const {
  return kMessageMap;
}

int CLantraDlg::ReadPathField(int fieldId, char16_t* path, CauseKind* typed) const {
  char16_t whole[kFieldReadLength];
  const int length = GetItemText(fieldId, whole, kFieldReadLength);
  *typed = PathTextProblem(whole, length);
  // The generation takes what a field of kPathLength units holds.
  int i = 0;
  for (; i < kPathLength - 1 && whole[i] != 0; ++i) path[i] = whole[i];
  path[i] = 0;
  return length;
}

void CLantraDlg::ReadAffixField(int fieldId, char16_t* affix) const {
  // One unit more than fits tells whether the last that fits begins a surrogate pair.
  char16_t whole[kAffixLength + 1];
  GetItemText(fieldId, whole, kAffixLength + 1);
  int n = 0;
  for (; n < kAffixLength - 1 && whole[n] != 0; ++n) affix[n] = whole[n];
  const auto high = [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; };
  const auto low = [](char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; };
  // Half a character written into every record would make the result invalid UTF-16.
  if (n == kAffixLength - 1 && high(whole[n - 1]) && low(whole[n])) --n;
  affix[n] = 0;
}

void CLantraDlg::OnGenerate() {
  LoadedText content;
  ContentIndex index = nullptr;
  char16_t resultPath[kPathLength];
  char16_t codePath[kPathLength];
  char16_t contentPath[kPathLength];
  char16_t prefix[kAffixLength];
  char16_t suffix[kAffixLength];

  // An empty result path shows up later as a count of 0.
  GetResultPath(resultPath);
  CauseKind codeTyped = CauseKind::kNone;
  const int codeLength = ReadPathField(IDC_CODE_TABLE_PATH, codePath, &codeTyped);
  ReadAffixField(IDC_FINAL_PREFIX, prefix);
  ReadAffixField(IDC_FINAL_SUFFIX, suffix);
  if (codePath[0] == 0) {
    ShowErrorBox(kNoCodeTableMessage, kGenerateErrorCaption);
    MarkField(IDC_CODE_TABLE_PATH);
    return;
  }
  // An empty content table path cannot be loaded and so ends in the message below.
  CauseKind contentTyped = CauseKind::kNone;
  const int contentLength = ReadPathField(IDC_CONTENT_TABLE_PATH, contentPath, &contentTyped);
  if (TooLong(contentLength)) {
    ShowErrorBox(WithTypedCause(kNoContentMessage, contentTyped, CauseFile::kContentTable,
                                contentPath)
                     .c_str(),
                 kGenerateErrorCaption);
    MarkField(IDC_CONTENT_TABLE_PATH);
    return;
  }
  GenerationOutcome outcome;
  GenerationSettings settings;
  // A code table path too long is read neither ahead nor later.
  settings.codeTable = TooLong(codeLength) ? nullptr : codePath;
  // The tables are read and written without handling messages.
  CWaitCursor wait;
  BuildContentIndex(&content, contentPath, &index, settings, &outcome);
  if (index == nullptr) {
    FailureCause cause = ContentTableFailure(outcome.content);
    PreferTypedProblem(contentTyped, outcome.content.load.status != kLoadOk, &cause);
    ShowErrorBox(WithCause(kNoContentMessage, CauseSentence(cause, contentPath)).c_str(),
                 kGenerateErrorCaption);
    MarkField(IDC_CONTENT_TABLE_PATH);
  } else if (TooLong(codeLength)) {
    ShowErrorBox(
        WithTypedCause(kNothingGeneratedMessage, codeTyped, CauseFile::kCodeTable, codePath)
            .c_str(),
        kGenerateErrorCaption);
  } else if (const std::int32_t count =
                 GenerateHintTable(index, prefix, resultPath, codePath, suffix, settings, &outcome);
             count != 0) {
    ++m_generation;
    Shell().OpenDocument(Handle(), resultPath,
                         [this, generation = m_generation,
                          text = ResultNotOpenedText(count, resultPath)] {
                           if (generation != m_generation) return;
                           ShowInfoBox(text.c_str(), Title().c_str());
                         });
  } else {
    FailureCause cause = NothingGeneratedFailure(outcome);
    PreferTypedProblem(codeTyped,
                       cause.file == CauseFile::kCodeTable && outcome.code.load.status != kLoadOk,
                       &cause);
    const char16_t* causePath =
        CausePath<const char16_t*>(cause, contentPath, codePath, resultPath);
    ShowErrorBox(WithCause(kNothingGeneratedMessage, CauseSentence(cause, causePath)).c_str(),
                 kGenerateErrorCaption);
  }
  IndexRelease(&index);
  ReleaseLoadedText(&content);
}

void CLantraDlg::OnBrowseContentTable() {
  BrowseInto(IDC_CONTENT_TABLE_PATH);
}

void CLantraDlg::OnBrowseCodeTable() {
  BrowseInto(IDC_CODE_TABLE_PATH);
}

void CLantraDlg::BrowseInto(int fieldId) {
  const std::u16string path = Shell().ChooseFileToOpen(Handle(), kTableFileRequest);
  if (PathExists(path.c_str())) SetItemText(fieldId, path.c_str());
}

void CLantraDlg::MarkField(int fieldId) {
  FocusItem(fieldId);
  SelectItemText(fieldId);
}
