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

// What is wrong with a table's path as typed says more than the system's complaint about the
// file that `failed` to load.
void PreferTypedProblem(const char16_t* path, int length, bool failed, FailureCause* cause) {
  const CauseKind typed = PathTextProblem(path, length);
  if (typed != CauseKind::kNone && failed) cause->kind = typed;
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

int CLantraDlg::ReadPathField(int fieldId, char16_t* path) const {
  char16_t whole[kFieldReadLength];
  const int length = GetItemText(fieldId, whole, kFieldReadLength);
  // The generation takes what a field of kPathLength units holds.
  int i = 0;
  for (; i < kPathLength - 1 && whole[i] != 0; ++i) path[i] = whole[i];
  path[i] = 0;
  return length;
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
  const int codeLength = ReadPathField(IDC_CODE_TABLE_PATH, codePath);
  GetItemText(IDC_FINAL_PREFIX, prefix, kAffixLength);
  GetItemText(IDC_FINAL_SUFFIX, suffix, kAffixLength);
  if (codePath[0] == 0) {
    ShowErrorBox(kNoCodeTableMessage, kGenerateErrorCaption);
    MarkField(IDC_CODE_TABLE_PATH);
    return;
  }
  // An empty content table path cannot be loaded and so ends in the message below.
  const int contentLength = ReadPathField(IDC_CONTENT_TABLE_PATH, contentPath);
  GenerationOutcome outcome;
  GenerationSettings settings;
  settings.codeTable = codePath;
  // The tables are read and written without handling messages.
  CWaitCursor wait;
  BuildContentIndex(&content, contentPath, &index, settings, &outcome);
  if (index == nullptr) {
    FailureCause cause = ContentTableFailure(outcome.content);
    PreferTypedProblem(contentPath, contentLength, outcome.content.load.status != kLoadOk, &cause);
    ShowErrorBox(WithCause(kNoContentMessage, CauseSentence(cause, contentPath)).c_str(),
                 kGenerateErrorCaption);
    MarkField(IDC_CONTENT_TABLE_PATH);
  } else if (const std::int32_t count =
                 GenerateHintTable(index, prefix, resultPath, codePath, suffix, settings, &outcome);
             count != 0) {
    Shell().OpenDocument(Handle(), resultPath,
                         [this, text = ResultNotOpenedText(count, resultPath)] {
                           ShowInfoBox(text.c_str(), Title().c_str());
                         });
  } else {
    FailureCause cause = NothingGeneratedFailure(outcome);
    PreferTypedProblem(codePath, codeLength,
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
