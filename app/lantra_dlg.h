// The main dialog: two table paths, the final-code prefix and suffix, Browse and Generate.
#pragma once

#include "failure_cause.h"
#include "messages.h"
#include "ui/ui.h"

// Where the icon of a minimised dialog goes: centred in the client area, each coordinate
// (client - icon + 1) / 2 with the division truncating toward zero.
UiPoint MinimizedIconPosition(UiSize client, UiSize icon);

class CLantraDlg : public CModalDialog {
 public:
  // Made from IDD_HINT_TABLE_DIALOG, without owner; loads the application icon.
  CLantraDlg();

 protected:
  bool OnInitDialog() override;
  void OnPaint() override;
  IconHandle OnQueryDragIcon() override;
  std::span<const CommandEntry> GetMessageMap() const override;

  // Generate (IDOK, also Enter in any field): writes the hint table from the four fields and
  // opens it with its associated program, or says where it is when no program takes it; or
  // shows the message of the failure with its cause. Changes no field.
  void OnGenerate();
  // Browse: puts the path of a file chosen in the open-file dialog into the table's field.
  void OnBrowseContentTable();
  void OnBrowseCodeTable();

 private:
  void BrowseInto(int fieldId);
  // Reads a path field into `path` (kPathLength units, what the generation takes) and returns
  // the length of the whole text, which may be longer; `*typed` is what is wrong with the whole
  // text as typed (PathTextProblem).
  int ReadPathField(int fieldId, char16_t* path, CauseKind* typed) const;
  // Reads the prefix or the suffix field into `affix` (kAffixLength units): its first units, as
  // many as fit, without the first half of a character that would not fit whole.
  void ReadAffixField(int fieldId, char16_t* affix) const;
  // After a message about the field: focus, whole text selected, caret in view.
  void MarkField(int fieldId);

  static const CommandEntry kMessageMap[];

  IconHandle m_hAppIcon;
  // Counts the results written: the desktop may answer that it did not open one result only
  // after a later Generate has replaced it, when its count and its box are out of date. A
  // Generate that fails leaves the result, and its box, as they were.
  int m_generation = 0;
};
