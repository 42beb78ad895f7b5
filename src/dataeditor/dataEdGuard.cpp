// The data file changed behind the data editor: another window saved it, or another program
// wrote it, since this window last read or wrote it. Every change is then refused before it is
// made, so that the other's records are never written over; Refresh loads them. A change that
// is in the table but not in the file (an edit in progress, or a change whose write failed) is
// never dropped without asking: Close, Quit and Refresh offer to keep it in an export.
#include <QFile>

#include "app/globalUi.h"
#include "dataeditor/dataEd.h"
#include "widgets/dbGrid.h"

namespace {

const char* const Section = "DataEditor";

QString Message(const char* key, const char* def) { return Loc("Messages", key, def); }

}  // namespace

void TdataEdF::GuardDataFile() {
  const auto refuse = [this] {
    if (ShowIfChanged()) throw TRefused();
  };
  cds.BeforePost = refuse;
  cds.BeforeDelete = refuse;
}

bool TdataEdF::DataFileChanged() const { return !KeepingRefused && cds.ChangedOnDisk(); }

bool TdataEdF::ShowIfChanged() {
  if (!DataFileChanged()) return false;
  ShowError(Message("DFWCBAPTCWNS", "Data file was changed by another program, the change was not saved."));
  return true;
}

bool TdataEdF::ChangeWouldBeLost() const {
  return cds.Active() && (cds.Modified() || cds.ChangedSinceWrite()) && DataFileChanged();
}

bool TdataEdF::KeepOrDropRefusedChange() {
  if (!ChangeWouldBeLost()) return true;
  const int answer = Dialogs().Ask(
      Message("DFWCBAPTUCCBEOD",
              "Data file was changed by another program, the unsaved change can be exported or dropped."),
      {Loc(Section, "ExportChange", "&Export..."), Loc(Section, "DropChange", "&Drop change"),
       Loc(Section, "CancelClose", "Cancel")});
  if (answer == 1) {
    DBGrid1->CancelCellEdit();
    cds.Cancel();
    cds.ForgetChanges();
    return true;
  }
  if (answer != 0) return false;
  // Kept in an export: the record being edited is posted into the table (not into the data
  // file), then the export writes every record with it.
  struct TKeeping {
    bool& Flag;
    explicit TKeeping(bool& flag) : Flag(flag) { Flag = true; }
    ~TKeeping() { Flag = false; }
  } keeping(KeepingRefused);
  bool exported = false;
  Guarded([&] {
    DBGrid1->EndCellEdit();
    cds.CheckBrowseMode();
    if (!Dialogs().SaveFile(this, SaveDialog1)) return;
    ExportWithProgress(QFile::encodeName(SaveDialog1.FileName).toStdString());
    exported = true;
  });
  if (exported) cds.ForgetChanges();
  DBGrid1->setFocus(Qt::OtherFocusReason);
  return exported;
}
