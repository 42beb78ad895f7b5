// The data editor's clipboard. Ctrl+C with many records selected (or all, Ctrl+A) puts them on
// the clipboard in the order shown, as plain text with tabs (clipboardText.h), which
// spreadsheets paste into columns, and as CSV in the export's form (text/csv). Ctrl+V of
// records (a text with a tab or of several lines), while no cell editor is open, adds them as
// the CSV import adds a file's: header matched by name, all or nothing, the import report on a
// failure, one write of the data file; the paste is one undo step. A single value is pasted by
// an open cell editor, as always.
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "app/globalUi.h"
#include "dataeditor/clipboardText.h"
#include "dataeditor/csvExport.h"
#include "dataeditor/dataEd.h"
#include "dataeditor/dataEdSelection.h"
#include "widgets/dbGrid.h"

void TdataEdF::CopyRecords() {
  DBGrid1->EndCellEdit();
  cds.CheckBrowseMode();  // the rows are the posted records'
  const std::vector<int> rows = Selection->Rows();
  if (rows.empty()) return;
  auto* data = new QMimeData;
  data->setText(QString::fromStdString(RecordsTabText(cds, rows)));
  data->setData(QStringLiteral("text/csv"), QByteArray::fromStdString(CsvRowsText(cds, rows)));
  QGuiApplication::clipboard()->setMimeData(data);
}

bool TdataEdF::PasteRecords() {
  if (DBGrid1->CellEditor()) return false;
  const std::string text = QGuiApplication::clipboard()->text().toStdString();
  if (!IsRecordsText(text)) return false;
  struct TFocus {
    TDBGrid* Grid;
    ~TFocus() { Grid->setFocus(Qt::OtherFocusReason); }
  } focus{DBGrid1};
  if (!cds.Active() || !RecordsCanBeAdded()) return true;
  AddRecords([&](const TCsvProgress& progress, TCsvHooks hooks) {
    hooks.Delimiter = PastedDelimiter(text);
    return ImportCsv(cds, text, progress, hooks);
  });
  return true;
}
