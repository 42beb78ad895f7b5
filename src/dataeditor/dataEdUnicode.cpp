// The data editor and the letters of its table. A code page table holds only the letters of its
// code page: a letter it lacks is refused where it is typed or pasted (grid, search boxes,
// quick search), and the status line tells why and how to convert the table, once. Convert to
// Unicode turns the data file (and its sorting file) into a Unicode table in place, after a
// question and a backup, and reads it again: every letter is kept, and from then on the table
// takes any letter.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QToolButton>

#include "app/global.h"
#include "app/globalUi.h"
#include "app/uKonfig.h"
#include "dataeditor/dataEd.h"
#include "dataeditor/search.h"
#include "localization/uLocalizationForm.h"
#include "platform/errors.h"
#include "sortings/sortingFile.h"
#include "table/unicodeConversion.h"
#include "widgets/dbGrid.h"
#include "widgets/qtText.h"

namespace {
const char* const Section = "DataEditor";
}  // namespace

void TdataEdF::AttachLetterHints(TSearchF* search) {
  if (search) {
    connect(search, &TSearchF::LetterRefused, this, [this] { StatusLine1->LetterRefused(); });
    return;
  }
  connect(DBGrid1, &TDBGrid::LetterRefused, this, [this] { StatusLine1->LetterRefused(); });
}

bool TdataEdF::QuickSearchTakes(QChar key) {
  if (cds.TextForm().IsUnicode() || (!key.isSurrogate() && cds.TextForm().Holds(key.unicode())))
    return true;
  if (key.isLowSurrogate()) return false;  // its first half was refused already
  QApplication::beep();
  StatusLine1->LetterRefused();
  return false;
}

void TdataEdF::UpdateConvertButton() {
  ToolButton17->setEnabled(cds.Active() && !cds.TextForm().IsUnicode() && !IsEditing(cds.State()));
}

void TdataEdF::ToolButton17Click() {
  struct TFocus {
    TDBGrid* Grid;
    ~TFocus() { Grid->setFocus(Qt::OtherFocusReason); }
  } focus{DBGrid1};
  if (!cds.Active() || cds.TextForm().IsUnicode()) return;
  if (IsEditing(cds.State())) {
    ShowError(Loc("Messages", "DIBESOCC", "Data is being edited, save or cancel changes."));
    return;
  }
  if (ShowIfChanged()) return;  // another window's records are in the file: read them first
  const std::string path = cds.FileName();
  const QString name = QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
  const QString question =
      Filled(Loc(Section, "ConvertQuestion",
                 "Convert %s to a Unicode (UTF-8) table? Every letter is kept, and its fields then "
                 "take any letter. The data file is kept in the backup folder first."),
             {name});
  if (Dialogs().Ask(question, {Loc(Section, "Convert", "&Convert"), Loc(Section, "KeepCodePage", "Cancel")}) != 0)
    return;
  try {
    ConvertToUnicode(path, SortingFilePathFor(path), ProgramDir() + "backup", Konfig ? Konfig->BackupKeep : 10);
  } catch (const TError& e) {
    QString reason = ExceptionText(e);
    if (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
    ShowError(Filled(Loc("Messages", "TCBC", "The table cannot be converted (%s)."), {reason}));
    return;
  }
  RefreshFromFile();  // the converted file, on the same record
}
