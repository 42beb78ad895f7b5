// The data editor's CSV import, its export with a progress bar (CSV with Cancel) and the
// progress bar of opening the data file.
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <filesystem>

#include "app/globalUi.h"
#include "dataeditor/csvExport.h"
#include "dataeditor/csvImport.h"
#include "dataeditor/exportWriter.h"
#include "dataeditor/dataEd.h"
#include "dataeditor/dataEdSelection.h"
#include "dataeditor/importDialog.h"
#include "dataeditor/importReport.h"
#include "widgets/dbGrid.h"
#include "widgets/progress.h"
#include "widgets/qtText.h"

namespace {

QString Message(const char* key, const char* def) { return Loc("Messages", key, def); }

// Keeps the grid from following the table while a step runs; it is told once at the end.
struct THeldControls {
  TTable& Table;
  explicit THeldControls(TTable& t) : Table(t) { Table.DisableControls(); }
  ~THeldControls() { Table.EnableControls(); }
};

// While an import changes the table on another thread, nothing of the window paints it and
// its moves are not followed; once the table is the window's again the moves are told once.
struct THeldPainting {
  TdataEdF& Ed;
  std::function<void()> AfterScroll;
  bool Held = true;
  explicit THeldPainting(TdataEdF& ed) : Ed(ed), AfterScroll(std::move(ed.Table().AfterScroll)) {
    Ed.Table().AfterScroll = nullptr;
    Ed.setUpdatesEnabled(false);
  }
  void Release(bool moved) {
    if (!Held) return;
    Held = false;
    Ed.Table().AfterScroll = std::move(AfterScroll);
    Ed.setUpdatesEnabled(true);
    if (moved && Ed.Table().AfterScroll) Ed.Table().AfterScroll();
  }
  ~THeldPainting() { Release(false); }
};

}  // namespace

void TdataEdF::OpenWithProgress(const std::function<void()>& open) {
  TProgress progress(this, Loc("Progress", "Opening", "Opening the data file..."), false);
  cds.OnLoadProgress = [&progress](uint64_t done, uint64_t total) {
    progress.Step(done, total);
    return true;
  };
  try {
    open();
  } catch (...) {
    cds.OnLoadProgress = nullptr;
    throw;
  }
  cds.OnLoadProgress = nullptr;
}

void TdataEdF::ExportWithProgress(const std::string& fileName, const TCsvExportOptions& csv) {
  if (IsCsvName(fileName)) {
    TProgress progress(this, Loc("Progress", "Exporting", "Exporting records..."), true);
    // A cancel (a silent abort) leaves the file and its folder as they were.
    ExportCsv(cds, fileName, [&progress](uint64_t done, uint64_t total) { return progress.Step(done, total); },
              csv);
    return;
  }
  // The HTML and XML forms write as they go, so they cannot stop without leaving part of a
  // file: the bar shows how many records are written, with no Cancel.
  TProgress progress(this, Loc("Progress", "Exporting", "Exporting records..."), false);
  ExportTable(cds, fileName, [&progress](uint64_t done, uint64_t total) { progress.Step(done, total); });
}

void TdataEdF::ToolButton14Click() {
  struct TFocus {
    TDBGrid* Grid;
    ~TFocus() { Grid->setFocus(Qt::OtherFocusReason); }
  } focus{DBGrid1};
  DBGrid1->EndCellEdit();
  if (!RecordsCanBeAdded()) return;
  if (!Dialogs().OpenFile(this, OpenDialog1)) return;
  const std::string fileName = QFile::encodeName(OpenDialog1.FileName).toStdString();
  // The choices and their preview first: nothing is written before the user has seen them.
  std::string head;
  try {
    head = CsvFileHead(fileName);
  } catch (const TIoError& e) {
    ShowError(CsvReadFailureText(e));
    return;
  }
  const std::string tableName = std::filesystem::path(cds.FileName()).filename().string();
  TCsvChoices choices;
  {
    TImportDialogF dialog(this, cds, std::move(head), QFileInfo(OpenDialog1.FileName).fileName(), tableName);
    if (Dialogs().ExecModal(dialog) != QDialog::Accepted) return;
    choices = dialog.Choices();
  }
  AddRecords([&](const TCsvProgress& progress, TCsvHooks hooks) {
    hooks.Choices = choices;
    return ImportCsvFile(cds, fileName, progress, hooks);
  });
}

bool TdataEdF::RecordsCanBeAdded() {
  if (ShowIfChanged()) return false;
  // Records that could never be written are not read at all.
  if (const std::string field = UnwritableFieldName(cds); !field.empty()) {
    QString text = Message("TFNCBSITDF",
                           "The field name \"%s\" cannot be stored in the data file, so no record can be imported.");
    if (const qsizetype at = text.indexOf(QStringLiteral("%s")); at >= 0) text.replace(at, 2, CpToQ(field, cds.TextForm()));
    ShowError(text);
    return false;
  }
  return true;
}

void TdataEdF::AddRecords(const std::function<TCsvImportResult(const TCsvProgress&, const TCsvHooks&)>& read) {
  Selection->Clear();
  TCsvImportResult result;
  {
    TProgress progress(this, Loc("Progress", "Importing", "Importing records..."), true);
    THeldControls held(cds);
    THeldPainting painting(*this);
    // The bar: reading and checking the file up to ReadPart, then the write of the data file.
    constexpr uint64_t ReadPart = 85;
    TCsvHooks hooks;
    hooks.Committing = [&progress] {
      progress.EndCancel(Loc("Progress", "Writing", "Writing the data file..."));
    };
    // An edit in progress is ended first (a refused post stops here without a word); a cancel
    // adds nothing, and so does a file that cannot be read. A cancel once the records go into
    // the table is not taken: they are all added and written.
    try {
      result = read([&progress](uint64_t done, uint64_t total) { return progress.Step(done * ReadPart, total * 100); },
                    hooks);
    } catch (const TIoError& e) {
      ShowError(CsvReadFailureText(e));
      return;
    } catch (const std::bad_alloc&) {
      ShowError(Message("TINEMTITF", "There is not enough memory to import the file."));
      return;
    }
    const bool changed = result.Records > 0 || !result.Replaced.empty();
    painting.Release(changed);
    if (changed) {
      cds.OnSaveProgress = [&progress](uint64_t done, uint64_t total) {
        if (total > 0) progress.Step(ReadPart * total + (100 - ReadPart) * done, 100 * total);
      };
      struct TSaveProgress {
        TTable& Table;
        ~TSaveProgress() { Table.OnSaveProgress = nullptr; }
      } saveProgress{cds};
      try {
        WriteDataFile();  // once, for all the records (after the backup, as every write)
      } catch (const TError&) {
        // A failed write or a table the file cannot hold: all or nothing, the file holds none.
        RemoveLastRecords(result.Records);
        for (auto r = result.Replaced.rbegin(); r != result.Replaced.rend(); ++r) cds.ReplaceRecord(r->Record, r->Before);
        ShowError(Message("DFCBW", "Data file cannot be written."));
        return;
      }
      // One step: the records went after the last one in the stored order, the replaced ones
      // stayed in their places.
      std::vector<TBookmark> added;
      added.reserve(static_cast<size_t>(result.Records));
      const int first = cds.RecordCount() - static_cast<int>(result.Records);
      for (int i = first; i < cds.RecordCount(); ++i) added.push_back(cds.StoredBookmark(i));
      std::vector<TUndoHistory::TChanged> replaced;
      replaced.reserve(result.Replaced.size());
      for (const TCsvReplaced& r : result.Replaced) replaced.push_back({r.Record, r.Before});
      UndoHistory.RecordImport(std::move(replaced), added);
      UpdateUndoButtons();
    }
  }
  if (result.FailureCount == 0 && result.Records == 0 && result.Replaced.empty() && result.SkippedRecords == 0) {
    ShowError(Message("TFHNR", "The file holds no records."));
    return;
  }
  if (result.FailureCount > 0 || !result.SkippedColumns.empty() || !result.Replaced.empty() ||
      result.SkippedRecords > 0) {
    TImportReportF report(this, std::move(result), cds.TextForm());
    report.ShowModalReport();
  }
}

void TdataEdF::RemoveLastRecords(int64_t count) {
  // The batch went after the last record in stored order: take the records from that end.
  const std::string inForce = cds.IndexName();
  cds.SetIndexName("");
  for (int64_t i = 0; i < count && cds.RecordCount() > 0; ++i) {
    cds.Last();
    cds.RemoveRecord(cds.GetBookmark());
  }
  cds.SetIndexName(inForce);
  cds.First();
}
