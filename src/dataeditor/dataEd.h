#pragma once
// TdataEdF: the data editor, the window in which the user keeps the records of one data file.
// A grid over the file's table; every saved and every deleted record is written to the file at
// once. It offers the sorting menu, search, search next, quick search, export, CSV import,
// refresh, and undo and redo of the changes made in the window (each written at once too).
// Before its first write of the data file the file is kept in the backup folder.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "dataeditor/dataEdStatus.h"
#include "dataeditor/csvExport.h"
#include "dataeditor/csvImport.h"
#include "dataeditor/undoHistory.h"
#include "localization/uLocalizationForm.h"
#include "table/memTable.h"
#include "widgets/dialogs.h"

class QAction;
class QActionGroup;
class QMenu;
class QToolBar;
class QToolButton;
class TDataEdSelection;
class TDataSource;
class TDBGrid;
class TFilterBar;
class TSearchF;

class TdataEdF : public QWidget, public TMyForm {
  Q_OBJECT
public:
  // The window for the data file at fileName (the table is bound to it; nothing is read until
  // FormCreate).
  explicit TdataEdF(const std::string& fileName, QWidget* parent = nullptr);
  ~TdataEdF() override;

  void Localize() override;
  // Set-up: opens the table (DFCBO and the window closes when it cannot), makes the search
  // window, localizes, builds the sorting menu.
  void FormCreate() override;
  bool FormCloseQuery() override;  // refused with DIBESOCC while a record is being edited
  void FormClose() override;       // closes the table (it writes itself after a change)

  // The sorting menu: rebuilt from the sorting file with "No sorting" and one default sorting
  // per field; the first stored sorting is put in force.
  void FillSortingMenu();
  // Puts the sorting of a menu item in force (does nothing for another sender); SE on failure.
  void ApplySorting(QObject* sender);
  // Titles from the field names, or the quick-search text in the title of QuickSearchColumn
  // with the table moved to the nearest record.
  void UpdateQuickSearch();
  bool QuickSearchTextReads(const std::string& text) const;

  // The leftmost grid column of the sorting in force (-1: none) and the text typed in quick
  // search so far.
  int QuickSearchColumn = -1;
  QString QuickSearchText;
  TSearchF* SearchWindow = nullptr;

  // For tests and the windows that drive this one.
  TTable& Table() { return cds; }
  // Reads the data file again as Refresh does, keeping the current record (after another
  // window changed the file's fields, say).
  void RefreshFromFile() { ToolButton9Click(); }
  TDBGrid* Grid() const { return DBGrid1; }
  TDataSource* DataSource() const { return DataSource1; }
  TFilterBar* Filter() const { return FilterBar; }
  // The tool button by its number (1, 2, 3, 5, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17); nullptr for another.
  QToolButton* Button(int number) const;
  QMenu* SortingMenu() const { return PopupMenu1; }
  QMenu* ShortcutMenu() const { return PopupMenu2; }
  // The shortcut items by name ("Novzznam1", ..., "Uloit21", "Zpet1", "Znovu1", "Znovu21"),
  // hidden ones included.
  QAction* ShortcutItem(const QString& name) const;
  // Every sorting menu entry in menu order, those of submenus in their place.
  QList<QAction*> SortingItems() const;
  // The check-marked sorting menu item, or nullptr.
  QAction* CheckedSortingItem() const;
  // A sorting item's caption as built (code page bytes; the menu text escapes "&").
  static std::string SortingItemCaption(const QAction* item);
  static int SortingItemTag(const QAction* item);
  const TFileDialogSpec& ExportDialog() const { return SaveDialog1; }
  const TUndoHistory& History() const { return UndoHistory; }
  const TFileDialogSpec& ImportDialog() const { return OpenDialog1; }
  TDataEdStatus* StatusLine() const { return StatusLine1.get(); }
  const TDataEdSelection& Selected() const { return *Selection; }
  TDataEdSelection& Selected() { return *Selection; }

protected:
  void closeEvent(QCloseEvent* event) override;

private:
  void BuildToolBar();
  void BuildShortcutMenu();
  void ClearCaption();

  void DataSource1StateChange();
  void ToolButton1Click();   // New record / Cancel changes
  void ToolButton2Click();   // Save changes
  void ToolButton3Click();   // Delete record
  void ToolButton5Click();   // Export
  void ToolButton7Click();   // Close
  void ToolButton8Click();   // Sorting menu at the mouse
  void ToolButton9Click();   // Refresh
  void ToolButton10Click();  // Quick search toggled
  void ToolButton11Click();  // Search
  void ToolButton13Click();  // Search next
  void Uloit21Click();       // Enter: save, then one Left key press
  bool DBGrid1KeyPress(QChar key);
  void DBGrid1TitleClick(int column);
  void cdsAfterPost();
  void cdsAfterDelete();
  void cdsAfterScroll();
  // CSV import and export, and the progress of long work (dataEdImport.cpp).
  void ToolButton14Click();  // Import
  // Any form, by the name; csv: the options of the CSV form.
  void ExportWithProgress(const std::string& fileName, const TCsvExportOptions& csv = {});
  void OpenWithProgress(const std::function<void()>& open);  // Open or reload the table
  void RemoveLastRecords(int64_t count);
  // The checks before records are added (the file changed behind the window, a field name the
  // file cannot hold), and the adding of the records read, all or nothing, with one write and
  // as one undo step (an import's replaced records get their values back too).
  bool RecordsCanBeAdded();
  void AddRecords(const std::function<TCsvImportResult(const TCsvProgress&, const TCsvHooks&)>& read);
  // A code page table as a Unicode table (dataEdUnicode.cpp): asked first, the file converted
  // in place after a backup, then read again. Enabled for a code page table while no record is
  // being edited. A letter the code page refuses is explained in the status line, once.
  void ToolButton17Click();
  void UpdateConvertButton();
  void AttachLetterHints(TSearchF* search);  // the grid's, quick search's and this window's
  // Quick search takes only letters the table holds (a code page table's refuses others).
  bool QuickSearchTakes(QChar key);
  // The records selected in the grid (dataEdSelection.cpp): the delete of many after one
  // question, in one write and one undo step; the clipboard (dataEdClipboard.cpp): Ctrl+C of
  // many records as text and CSV, Ctrl+V of records (false for a text that is not records).
  void AttachSelection();
  void DeleteSelected();
  void CopyRecords();
  bool PasteRecords();
  TDataEdSelection* Selection = nullptr;
  void AddSortingItem(const std::string& caption, const std::string& fields,
                      TIndexOptions options, bool apply, bool isNoSorting,
                      bool buildNow = true, QMenu* into = nullptr,
                      QActionGroup* group = nullptr);
  void AttachAfterScroll();

  // Undo and redo of the changes posted in this window, and the backup before its first write.
  void BuildUndoButtons();
  void ToolButton15Click();  // Undo
  void ToolButton16Click();  // Redo
  void RunHistory(bool undo);
  void UpdateUndoButtons();  // enabled when there is something to undo (redo) and no edit
  void HistoryStateChange();  // remembers the record an edit starts on
  void RememberDeletedRecord();  // before a delete
  void RecordPost();
  void RecordDelete();
  void WriteDataFile();  // every write of the data file: a backup first, once per window

  // The data file changed behind the window (dataEdGuard.cpp). While it is not the file this
  // window last read or wrote, every change is refused with a message before it is made; Close
  // and Refresh ask whether a change not in the file yet is kept in an export or dropped.
  class TRefused : public TAbort {};  // a refusal shown already: silent on its way out
  void GuardDataFile();  // the table's hooks
  bool DataFileChanged() const;
  bool ShowIfChanged();  // shows DFWCBAPTCWNS and is true while the file is changed
  bool ChangeWouldBeLost() const;
  bool KeepOrDropRefusedChange();  // true when the window may go on and close or read again
  bool KeepingRefused = false;  // a refused change is being posted into the table for an export

  TTable cds;
  TDataSource* DataSource1 = nullptr;
  QWidget* ToolBar1 = nullptr;
  QToolBar* ToolBarRow1 = nullptr;
  QToolBar* ToolBarRow2 = nullptr;
  QToolButton* ToolButton1 = nullptr;
  QToolButton* ToolButton2 = nullptr;
  QToolButton* ToolButton3 = nullptr;
  QToolButton* ToolButton5 = nullptr;
  QToolButton* ToolButton7 = nullptr;
  QToolButton* ToolButton8 = nullptr;
  QToolButton* ToolButton9 = nullptr;
  QToolButton* ToolButton10 = nullptr;
  QToolButton* ToolButton11 = nullptr;
  QToolButton* ToolButton13 = nullptr;
  QToolButton* ToolButton14 = nullptr;  // Import
  QToolButton* ToolButton17 = nullptr;  // Convert to Unicode
  QWidget* Panel1 = nullptr;
  TDBGrid* DBGrid1 = nullptr;
  TFilterBar* FilterBar = nullptr;  // the filter bar and its button (dataEdFilter.h)
  QMenu* PopupMenu1 = nullptr;
  QActionGroup* SortingGroup = nullptr;
  QPointer<QAction> CheckedSorting;
  bool QuickSearchShown = false;  // a title shows the quick-search text
  QMenu* PopupMenu2 = nullptr;
  QAction* Novzznam1 = nullptr;
  QAction* Smazatzznam1 = nullptr;
  QAction* Hledat1 = nullptr;
  QAction* Hledat21 = nullptr;
  QAction* Uloit1 = nullptr;
  QAction* Export1 = nullptr;
  QAction* Uloit21 = nullptr;
  TFileDialogSpec SaveDialog1;

  QToolButton* ToolButton15 = nullptr;  // Undo
  QToolButton* ToolButton16 = nullptr;  // Redo
  QAction* Zpet1 = nullptr;    // Ctrl+Z
  QAction* Znovu1 = nullptr;   // Ctrl+Y
  QAction* Znovu21 = nullptr;  // Ctrl+Shift+Z (hidden)
  TUndoHistory UndoHistory{cds};
  // A record as it was before the change in progress: the one an edit started on, the one
  // about to be deleted.
  struct TRecordMark {
    TBookmark Record;
    TRecordValues Values;
    int StoredIndex = -1;
  };
  TRecordMark EditedRecord;
  TRecordMark DeletedRecord;
  bool Inserting = false;  // the edit in progress is a new record
  bool BackupKept = false;  // the data file's backup was made (or tried) before the first write
  TFileDialogSpec OpenDialog1;  // Import
  // The status line at the foot (dataEdStatus); it watches the table, so it goes before it.
  std::unique_ptr<TDataEdStatus> StatusLine1;
};
