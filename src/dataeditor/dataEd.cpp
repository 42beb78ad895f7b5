#include "dataeditor/dataEd.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/global.h"
#include "app/globalUi.h"
#include "app/uBackup.h"
#include "dataeditor/csvOptions.h"
#include "dataeditor/dataEdFilter.h"
#include "dataeditor/dataEdSelection.h"
#include "dataeditor/exportWriter.h"
#include "dataeditor/search.h"
#include "table/fieldText.h"
#include "widgets/accessKeys.h"
#include "widgets/captionToolBar.h"
#include "widgets/dataSource.h"
#include "widgets/dbGrid.h"
#include "widgets/qtText.h"

namespace {

const char* const Section = "DataEditor";

QString Message(const char* key, const char* def) { return Loc("Messages", key, def); }

QToolButton* MakeButton(QToolBar* row, const char* name, const char* caption, QAction* before = nullptr) {
  return AddFlatCaptionButton(row, name, caption, before);
}

QToolBar* MakeRow(QWidget* parent) {
  auto* row = new QToolBar(parent);
  row->setMovable(false);
  row->setFloatable(false);
  row->setFocusPolicy(Qt::NoFocus);
  row->setContentsMargins(0, 0, 0, 0);
  row->layout()->setSpacing(0);
  return row;
}

}  // namespace

TdataEdF::TdataEdF(const std::string& fileName, QWidget* parent)
    : QWidget(parent), TMyForm(this) {
  setObjectName(QStringLiteral("dataEdF"));
  setWindowTitle(QStringLiteral("Data Editor"));
  resize(788, 356);
  setMinimumSize(788, 90);

  cds.SetFileName(fileName);

  DataSource1 = new TDataSource(&cds, this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildToolBar();
  layout->addWidget(ToolBar1);
  // While the focus is in this window its buttons' letters come first, before the frame's
  // menu letters (Alt+O, Alt+H, Alt+Q are both).
  new TAccessKeys(this, {ToolButton1, ToolButton2, ToolButton3, ToolButton8, ToolButton11,
                         ToolButton13, ToolButton10, ToolButton5, ToolButton14, ToolButton17, ToolButton9,
                         ToolButton15, ToolButton16, ToolButton7});

  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  auto* panel = new QVBoxLayout(Panel1);
  panel->setContentsMargins(0, 0, 0, 0);
  DBGrid1 = new TDBGrid(Panel1);
  DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
  DBGrid1->SetDataSource(DataSource1);
  panel->addWidget(DBGrid1);
  FilterBar = new TFilterBar(this, cds, DataSource1, DBGrid1, ToolBarRow1);
  layout->addWidget(Panel1, 1);
  StatusLine1 = std::make_unique<TDataEdStatus>(this, DataSource1, DBGrid1);
  BuildShortcutMenu();

  cds.AfterPost = [this] { cdsAfterPost(); };
  cds.AfterDelete = [this] { cdsAfterDelete(); };
  GuardDataFile();
  AttachAfterScroll();
  // cdsPostError: the table's own failure becomes a silent abort; the caller reports it, the
  // status line says why.
  cds.OnPostError = [this](const TError& e) { StatusLine1->Refused(e); throw TAbort(); };

  connect(DataSource1, &TDataSource::StateChange, this,
          [this] { Guarded([this] { DataSource1StateChange(); }); });
  connect(DataSource1, &TDataSource::StateChange, this,
          [this] { Guarded([this] { HistoryStateChange(); }); });
  AttachSelection();  // Ctrl+Del of one record remembers it before the grid deletes it
  AttachLetterHints(nullptr);
  DBGrid1->OnKeyPress = [this](QChar key) { return DBGrid1KeyPress(key); };
  connect(DBGrid1, &TDBGrid::TitleClick, this,
          [this](int column) { Guarded([&] { DBGrid1TitleClick(column); }); });

  SaveDialog1.Title = QStringLiteral("Export data...");
  SaveDialog1.Filter = QStringLiteral("HTML Files (*.html);;XML Files (*.xml);;CSV (*.csv)");
  SaveDialog1.FilterIndex = 0;
  SaveDialog1.DefaultExt = QStringLiteral("html");
  SaveDialog1.FilterDefaultExts = {QString(), QString(), QStringLiteral("csv")};
  SaveDialog1.OverwritePrompt = true;

  DataSource1StateChange();  // the buttons as for a table that is not open yet
  DBGrid1->setFocus(Qt::OtherFocusReason);  // the active control when the window opens
}

TdataEdF::~TdataEdF() {
  // The grid and the data source are bound to the table: they go before it.
  cds.AfterPost = nullptr;
  cds.AfterDelete = nullptr;
  cds.AfterScroll = nullptr;
  delete SearchWindow;
  SearchWindow = nullptr;
  StatusLine1.reset();  // it holds the grid's refusal hook
  delete DBGrid1;
  DBGrid1 = nullptr;
  delete DataSource1;
  DataSource1 = nullptr;
}

void TdataEdF::AttachAfterScroll() {
  cds.AfterScroll = [this] { cdsAfterScroll(); };
}

void TdataEdF::BuildToolBar() {
  ToolBar1 = new QWidget(this);
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  auto* rows = new QVBoxLayout(ToolBar1);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  ToolBarRow1 = MakeRow(ToolBar1);
  ToolBarRow2 = MakeRow(ToolBar1);
  rows->addWidget(ToolBarRow1);
  rows->addWidget(ToolBarRow2);

  ToolButton1 = MakeButton(ToolBarRow1, "ToolButton1", "&New record");
  ToolButton2 = MakeButton(ToolBarRow1, "ToolButton2", "&Save changes");
  ToolButton3 = MakeButton(ToolBarRow1, "ToolButton3", "&Delete record");
  ToolBarRow1->addSeparator();
  ToolButton8 = MakeButton(ToolBarRow1, "ToolButton8", "S&orting");
  ToolButton11 = MakeButton(ToolBarRow1, "ToolButton11", "Se&arch");
  ToolButton13 = MakeButton(ToolBarRow1, "ToolButton13", "Searc&h next");
  ToolButton13->setFixedWidth(82);  // the one button that keeps the default width
  ToolButton10 = MakeButton(ToolBarRow1, "ToolButton10", "&Quick search");
  ToolButton10->setCheckable(true);  // stays pressed
  ToolButton5 = MakeButton(ToolBarRow2, "ToolButton5", "&Export");
  ToolButton14 = MakeButton(ToolBarRow2, "ToolButton14", "&Import");
  ToolButton17 = MakeButton(ToolBarRow2, "ToolButton17", "Con&vert to Unicode");
  ToolButton9 = MakeButton(ToolBarRow2, "ToolButton9", "&Refresh");
  ToolBarRow2->addSeparator();
  ToolButton7 = MakeButton(ToolBarRow2, "ToolButton7", "&Close");
  BuildUndoButtons();

  // The sorting menu: its captions are shown exactly as built (no accelerator letters).
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  SortingGroup = new QActionGroup(this);
  // The window moves the check mark itself, so that a sorting that fails keeps it where it was.
  SortingGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  ToolButton8->setPopupMode(QToolButton::MenuButtonPopup);  // the arrow: the menu below it
  ToolButton8->setMenu(PopupMenu1);

  connect(ToolButton1, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton1Click(); }); });
  connect(ToolButton2, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton2Click(); }); });
  connect(ToolButton3, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton3Click(); }); });
  connect(ToolButton5, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton5Click(); }); });
  connect(ToolButton14, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton14Click(); }); });
  connect(ToolButton17, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton17Click(); }); });
  connect(ToolButton7, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton7Click(); }); });
  connect(ToolButton8, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton8Click(); }); });
  connect(ToolButton9, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton9Click(); }); });
  connect(ToolButton10, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton10Click(); }); });
  connect(ToolButton11, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton11Click(); }); });
  connect(ToolButton13, &QToolButton::clicked, this, [this] { Guarded([this] { ToolButton13Click(); }); });
}

void TdataEdF::BuildShortcutMenu() {
  PopupMenu2 = new QMenu(this);
  PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
  // Each item runs its button's click, also while that button is disabled. The items live on
  // the grid so that their keys answer while the grid or its cell editor has the focus; the
  // hidden ones are only left out of the menu (a hidden action would not answer its key).
  auto item = [this](const char* name, const char* caption, QList<QKeySequence> keys,
                     bool visible, void (TdataEdF::*click)()) {
    auto* a = new QAction(QString::fromUtf8(caption), DBGrid1);
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(a, &QAction::triggered, this, [this, click] { Guarded([&] { (this->*click)(); }); });
    DBGrid1->addAction(a);
    if (visible) PopupMenu2->addAction(a);
    return a;
  };
  Novzznam1 = item("Novzznam1", "Nový záznam", {QKeySequence(Qt::CTRL | Qt::Key_N)}, true,
                   &TdataEdF::ToolButton1Click);
  Smazatzznam1 = item("Smazatzznam1", "Smazat záznam", {QKeySequence(Qt::SHIFT | Qt::Key_Delete)},
                      true, &TdataEdF::ToolButton3Click);
  Hledat1 = item("Hledat1", "Hledat", {QKeySequence(Qt::Key_F3)}, true, &TdataEdF::ToolButton11Click);
  Hledat21 = item("Hledat21", "Hledat2", {QKeySequence(Qt::CTRL | Qt::Key_F)}, false,
                  &TdataEdF::ToolButton11Click);
  Uloit1 = item("Uloit1", "Uložit", {QKeySequence(Qt::CTRL | Qt::Key_S)}, true,
                &TdataEdF::ToolButton2Click);
  Export1 = item("Export1", "Export", {QKeySequence(Qt::CTRL | Qt::Key_E)}, true,
                 &TdataEdF::ToolButton5Click);
  Uloit21 = item("Uloit21", "Uložit2", {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)},
                 false, &TdataEdF::Uloit21Click);
  // Undo and redo. In an open cell editor their keys are the editor's own, and the editor
  // leaves every key of the grid's items to the grid: so these items live on the window.
  Zpet1 = item("Zpet1", "Zpět", {QKeySequence(Qt::CTRL | Qt::Key_Z)}, true,
               &TdataEdF::ToolButton15Click);
  Znovu1 = item("Znovu1", "Znovu", {QKeySequence(Qt::CTRL | Qt::Key_Y)}, true,
                &TdataEdF::ToolButton16Click);
  Znovu21 = item("Znovu21", "Znovu2", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}, false,
                 &TdataEdF::ToolButton16Click);
  for (QAction* a : {Zpet1, Znovu1, Znovu21}) {
    DBGrid1->removeAction(a);
    addAction(a);
  }

  DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(DBGrid1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu2->popup(DBGrid1->viewport()->mapToGlobal(pos)); });
}

QToolButton* TdataEdF::Button(int number) const {
  switch (number) {
    case 1: return ToolButton1;
    case 2: return ToolButton2;
    case 3: return ToolButton3;
    case 5: return ToolButton5;
    case 7: return ToolButton7;
    case 8: return ToolButton8;
    case 9: return ToolButton9;
    case 10: return ToolButton10;
    case 11: return ToolButton11;
    case 13: return ToolButton13;
    case 14: return ToolButton14;
    case 15: return ToolButton15;
    case 16: return ToolButton16;
    case 17: return ToolButton17;
    default: return nullptr;
  }
}

QAction* TdataEdF::ShortcutItem(const QString& name) const {
  for (QAction* a : {Novzznam1, Smazatzznam1, Hledat1, Hledat21, Uloit1, Export1, Uloit21, Zpet1,
                     Znovu1, Znovu21})
    if (a->objectName() == name) return a;
  return nullptr;
}

void TdataEdF::ClearCaption() {
  setWindowTitle(QString());
  // The sub-window keeps a title it once took from the form when the form's becomes empty.
  if (QMdiSubWindow* sub = SubWindow()) sub->setWindowTitle(QString());
}

void TdataEdF::Localize() {
  ClearCaption();
  ToolButton7->setText(Loc(Section, "Close", "&Close"));
  if (IsEditing(cds.State()))
    ToolButton1->setText(Loc(Section, "CancelChanges", "C&ancel changes"));
  else
    ToolButton1->setText(Loc(Section, "NewRecord", "&New record"));
  ToolButton3->setText(Loc(Section, "DeleteRecord", "&Delete record"));
  ToolButton2->setText(Loc(Section, "SaveChanges", "&Save changes"));
  ToolButton5->setText(Loc(Section, "Export", "&Export"));
  ToolButton8->setText(Loc(Section, "Sorting", "S&orting"));
  ToolButton9->setText(Loc(Section, "Refresh", "&Refresh"));
  ToolButton10->setText(Loc(Section, "QuickSearch", "&Quick search"));
  ToolButton11->setText(Loc(Section, "Search", "Se&arch"));
  ToolButton13->setText(Loc(Section, "SearchNext", "Searc&h next"));
  ToolButton15->setText(Loc(Section, "Undo", "&Undo"));
  ToolButton16->setText(Loc(Section, "Redo", "Redo"));
  ToolButton14->setText(Loc(Section, "Import", "&Import"));
  ToolButton17->setText(Loc(Section, "ConvertToUnicode", "Con&vert to Unicode"));
  UpdateConvertButton();
  OpenDialog1.Title = Loc(Section, "ImportTitle", "Import data...");
  OpenDialog1.Filter = Loc(Section, "ImportFilter", "CSV Files (*.csv *.txt)");
  if (SearchWindow) SearchWindow->Localize();
  StatusLine1->Localize();
  FilterBar->Localize();
}

void TdataEdF::FormCreate() {
  // The caption is empty before the window is maximized, or the frame would keep showing the
  // design caption in its own.
  ClearCaption();
  if (QMdiSubWindow* sub = SubWindow()) {
    // A sub-window shown while another is maximized comes up maximized in name only, at its
    // design size: put it back to normal first so that maximizing fills the area.
    if (sub->isMaximized()) sub->showNormal();
    sub->showMaximized();
  }
  try {
    OpenWithProgress([this] { cds.Open(); });
    cds.SetLogChanges(false);
  } catch (...) {
    ShowError(Message("DFCBO", "Data file cannot be opened."));
    CloseForm();
    return;
  }
  SearchWindow = new TSearchF(this, &cds);
  AttachLetterHints(SearchWindow);
  Localize();
  FillSortingMenu();
  ToolButton13->setEnabled(false);
  SaveDialog1.InitialDir = QString::fromStdString(ProgramDir() + "export");
  OpenDialog1.InitialDir = SaveDialog1.InitialDir;
  OpenDialog1.FileMustExist = true;
  DBGrid1->setFocus(Qt::OtherFocusReason);
}

void TdataEdF::DataSource1StateChange() {
  if (IsEditing(cds.State())) {
    ToolButton2->setEnabled(true);
    ToolButton5->setEnabled(false);
    ToolButton14->setEnabled(false);
    ToolButton1->setText(Loc(Section, "CancelChanges", "C&ancel changes"));
  } else {
    DBGrid1->CancelCellEdit();
    ToolButton2->setEnabled(false);
    ToolButton5->setEnabled(true);
    ToolButton14->setEnabled(true);
    ToolButton1->setText(Loc(Section, "NewRecord", "&New record"));
  }
  UpdateConvertButton();
}

void TdataEdF::ToolButton1Click() {
  if (IsEditing(cds.State())) {
    DBGrid1->CancelCellEdit();
    cds.Cancel();
  } else {
    try {
      cds.Insert();
    } catch (...) {
      ShowError(Message("RCBI", "Record cannot be inserted."));
    }
  }
  DBGrid1->setFocus(Qt::OtherFocusReason);
}

void TdataEdF::ToolButton2Click() {
  try {
    DBGrid1->EndCellEdit();  // what is typed in the cell is part of the record
    cds.Post();
  } catch (const TRefused&) {
    // Told already: the data file changed behind the window; the record stays in editing.
  } catch (...) {  // a refused post (silent abort), an unwritable file, a table not in editing
    StatusLine1->Refused(std::current_exception());  // says why, once the box is closed
    ShowError(Message("RCBS", "Record cannot be saved."));
  }
  DBGrid1->setFocus(Qt::OtherFocusReason);
}

void TdataEdF::ToolButton7Click() { CloseForm(); }

void TdataEdF::Uloit21Click() {
  ToolButton2Click();
  // Then one Left key press, as if the user had pressed it, to this window's focused control:
  // after an error box the frame may not be active again yet, and the application then has no
  // focused control at all.
  QWidget* target = focusWidget() ? focusWidget() : DBGrid1;
  if (target == DBGrid1 && DBGrid1->CellEditor()) target = DBGrid1->CellEditor();
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier));
  QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier));
}

void TdataEdF::cdsAfterPost() {
  RecordPost();
  WriteDataFile();
}
void TdataEdF::cdsAfterDelete() {
  RecordDelete();
  WriteDataFile();
}

void TdataEdF::ToolButton9Click() {
  if (!KeepOrDropRefusedChange()) return;
  // A bookmark names a record only until the table is read again; its place in the stored
  // order names it in the file read back (undo and delete leave the bookmarks out of order).
  const int storedAt = cds.Active() ? cds.StoredIndex(cds.GetBookmark()) : -1;
  const QAction* checked = CheckedSortingItem();
  const bool hadSorting = checked != nullptr;
  const int tag = hadSorting ? SortingItemTag(checked) : 0;
  const std::string caption = hadSorting ? SortingItemCaption(checked) : std::string();
  try {
    DBGrid1->CancelCellEdit();
    Selection->Clear();
    UndoHistory.Clear();  // the file may hold another window's changes now
    OpenWithProgress([this] { cds.LoadFromFile(cds.FileName()); });  // an edit is dropped unsaved
    cds.SetLogChanges(false);
    TBookmark bookmark;
    if (storedAt >= 0 && storedAt < cds.RecordCount()) {
      cds.SetIndexName("");
      cds.MoveTo(storedAt);
      bookmark = cds.GetBookmark();
    }
    delete SearchWindow;
    SearchWindow = nullptr;
    SearchWindow = new TSearchF(this, &cds);
    AttachLetterHints(SearchWindow);
    Localize();
    FillSortingMenu();
    if (bookmark.Valid()) cds.GotoBookmark(bookmark);
    if (hadSorting) {
      for (QAction* item : SortingItems())
        if (SortingItemTag(item) == tag && SortingItemCaption(item) == caption) {
          ApplySorting(item);
          break;
        }
    }
  } catch (...) {
    // Refresh reports nothing: a file that cannot be read again leaves the table closed.
  }
}

void TdataEdF::FormClose() {
  DBGrid1->CancelCellEdit();
  delete SearchWindow;
  SearchWindow = nullptr;
  // A window standing alone frees itself; one in the frame is freed with its sub-window.
  if (!SubWindow()) setAttribute(Qt::WA_DeleteOnClose);
  cds.Close();  // writes the file only when a change of this window is not on disk yet
  UndoHistory.Clear();
}

bool TdataEdF::FormCloseQuery() {
  if (ChangeWouldBeLost()) return KeepOrDropRefusedChange();
  if (IsEditing(cds.State())) {
    ShowError(Message("DIBESOCC", "Data is being edited, save or cancel changes."));
    return false;
  }
  return true;
}

void TdataEdF::closeEvent(QCloseEvent* event) { HandleCloseEvent(event); }

// --- search and search next ---

void TdataEdF::ToolButton11Click() {
  if (!SearchWindow) return;
  DBGrid1->EndCellEdit();
  const int result = SearchWindow->ShowModalSearch();
  if (result == TSearchF::mrYes) ToolButton13->setEnabled(true);
  if (result == TSearchF::mrNo) ToolButton13->setEnabled(false);
  DBGrid1->setFocus(Qt::OtherFocusReason);
}

void TdataEdF::ToolButton13Click() {
  if (!SearchWindow) return;
  DBGrid1->EndCellEdit();
  ToolButton13->setEnabled(SearchWindow->FindMatch(false));
}

// --- quick search ---

void TdataEdF::ToolButton10Click() {
  QuickSearchText.clear();
  UpdateQuickSearch();
}

bool TdataEdF::DBGrid1KeyPress(QChar key) {
  if (QuickSearchColumn < 0 || !ToolButton10->isChecked()) return false;
  const char16_t code = key.unicode();
  if (code == 27)
    QuickSearchText.clear();
  else if (code == 8)
    QuickSearchText.chop(QuickSearchText.size() >= 2 && QuickSearchText.back().isLowSurrogate() ? 2 : 1);
  else if (code >= 32 && !QuickSearchTakes(key))
    return true;  // refused, as a cell refuses it: the text stays
  else if (key.isHighSurrogate()) {
    QuickSearchText += key;
    return true;  // the letter's other half follows: then the move
  } else if (code >= 32)
    QuickSearchText += key;
  UpdateQuickSearch();
  return true;  // the grid neither edits nor handles the key
}

bool TdataEdF::QuickSearchTextReads(const std::string& text) const {
  // A date or a yes/no is typed a letter at a time: until the text reads as one, it waits.
  const int f = cds.Active() ? cds.FieldIndex(DBGrid1->ColumnFieldName(QuickSearchColumn)) : -1;
  if (f < 0) return true;
  int32_t date = 0;
  bool yes = false;
  switch (cds.FieldDefs()[static_cast<size_t>(f)].Type) {
    case TFieldType::Date: return TextToDate(text, date);
    case TFieldType::Boolean: return TextToBoolean(text, yes);
    default: return true;
  }
}

void TdataEdF::UpdateQuickSearch() {
  QuickSearchShown = QuickSearchColumn >= 0 && !QuickSearchText.isEmpty();
  for (int i = 0; i < DBGrid1->ColumnCount(); ++i) {
    if (i != QuickSearchColumn || QuickSearchText.isEmpty()) {
      DBGrid1->SetColumnTitle(i, CpToQ(DBGrid1->ColumnFieldName(i), cds.TextForm()));
      continue;
    }
    DBGrid1->SetColumnTitle(i, QuickSearchText);
    cds.DisableControls();
    cds.AfterScroll = nullptr;  // the nearest-record move keeps the text
    std::exception_ptr fileFailure;
    try {
      // An edit in progress ends first, with what its open cell holds: a changed record is
      // posted and written.
      DBGrid1->EndCellEdit();
      cds.CheckBrowseMode();
      const std::string typed = QToCp(QuickSearchText, cds.TextForm());
      if (QuickSearchTextReads(typed)) cds.FindNearest(typed);
    } catch (const TIoError&) {
      fileFailure = std::current_exception();  // the record is posted, its file is not
      QuickSearchText.clear();
      UpdateQuickSearch();
    } catch (...) {
      // A text the index cannot take (or a record the table refused) is dropped silently.
      QuickSearchText.clear();
      UpdateQuickSearch();
    }
    AttachAfterScroll();
    cds.EnableControls();
    if (fileFailure) std::rethrow_exception(fileFailure);
  }
}

void TdataEdF::cdsAfterScroll() {
  // Every other move ends the text. While no text is shown there is nothing to give back, so a
  // walk over a million records (export) does not retitle the grid a million times.
  if (QuickSearchText.isEmpty() && !QuickSearchShown) return;
  QuickSearchText.clear();
  UpdateQuickSearch();
}

// --- export ---

void TdataEdF::ToolButton5Click() {
  if (!Dialogs().SaveFile(this, SaveDialog1)) {
    DBGrid1->setFocus(Qt::OtherFocusReason);
    return;
  }
  const std::string fileName = QFile::encodeName(SaveDialog1.FileName).toStdString();
  // CSV asks how the user's spreadsheet reads it, from the last choices; Cancel exports nothing.
  TCsvExportOptions csv;
  if (IsCsvName(fileName)) {
    TCsvOptionsF options(this, Konfig ? Konfig->CsvExport : TKonfig::TCsvExport{});
    if (!options.Confirmed()) {
      DBGrid1->setFocus(Qt::OtherFocusReason);
      return;
    }
    if (Konfig) Konfig->CsvExport = options.Choices();
    csv = CsvExportOptions(options.Choices());
  }
  // The grid does not follow the walk over the records; it is told once at the end.
  struct THold {
    TdataEdF& F;
    TBookmark Mark;
    explicit THold(TdataEdF& f) : F(f) { F.cds.DisableControls(); }
    ~THold() {
      try {
        if (Mark.Valid()) F.cds.GotoBookmark(Mark);
      } catch (...) {
      }
      F.cds.EnableControls();
      F.DBGrid1->setFocus(Qt::OtherFocusReason);
    }
  } hold(*this);
  hold.Mark = cds.Active() ? cds.GetBookmark() : TBookmark{};
  DBGrid1->EndCellEdit();
  // A file failure reaches the standard error box with its own text; a refused post is silent.
  ExportWithProgress(fileName, csv);
}

// --- undo and redo ---

void TdataEdF::BuildUndoButtons() {
  // Second row: Export, Refresh | Undo, Redo | Close.
  QAction* close = nullptr;
  for (QAction* a : ToolBarRow2->actions())
    if (ToolBarRow2->widgetForAction(a) == ToolButton7) close = a;
  ToolButton15 = MakeButton(ToolBarRow2, "ToolButton15", "&Undo", close);
  ToolButton16 = MakeButton(ToolBarRow2, "ToolButton16", "Redo", close);
  ToolBarRow2->insertSeparator(close);
  ToolButton15->setEnabled(false);
  ToolButton16->setEnabled(false);
  connect(ToolButton15, &QToolButton::clicked, this,
          [this] { Guarded([this] { ToolButton15Click(); }); });
  connect(ToolButton16, &QToolButton::clicked, this,
          [this] { Guarded([this] { ToolButton16Click(); }); });
}

void TdataEdF::ToolButton15Click() { RunHistory(true); }
void TdataEdF::ToolButton16Click() { RunHistory(false); }

void TdataEdF::RunHistory(bool undo) {
  struct TAfter {
    TdataEdF& F;
    ~TAfter() {
      F.UpdateUndoButtons();
      F.DBGrid1->setFocus(Qt::OtherFocusReason);
    }
  } after{*this};
  // While a record is being edited, the edit comes first: save or cancel it.
  if (!cds.Active() || IsEditing(cds.State())) return;
  DBGrid1->CancelCellEdit();
  if (ShowIfChanged()) return;  // an older state must not go over the other's records
  Selection->Clear();
  const auto write = [this] { WriteDataFile(); };
  // A refused key or a failed write reaches the standard error box; nothing has changed then.
  if (undo)
    UndoHistory.Undo(write);
  else
    UndoHistory.Redo(write);
}

void TdataEdF::UpdateUndoButtons() {
  const bool browsing = cds.Active() && !IsEditing(cds.State());
  ToolButton15->setEnabled(browsing && UndoHistory.CanUndo());
  ToolButton16->setEnabled(browsing && UndoHistory.CanRedo());
}

void TdataEdF::HistoryStateChange() {
  if (cds.State() == TTableState::Edit) {
    EditedRecord.Record = cds.GetBookmark();
    EditedRecord.Values = cds.RecordValues(EditedRecord.Record);  // as posted, before the edit
    Inserting = false;
  } else if (cds.State() == TTableState::Insert) {
    EditedRecord = {};
    Inserting = true;
  }
  UpdateUndoButtons();
}

void TdataEdF::RememberDeletedRecord() {
  DeletedRecord = {};
  if (!cds.Active() || cds.State() == TTableState::Insert || cds.RecordCount() == 0) return;
  const TBookmark current = cds.GetBookmark();
  if (!current.Valid()) return;
  DeletedRecord.Values = cds.RecordValues(current);
  DeletedRecord.StoredIndex = cds.StoredIndex(current);
  DeletedRecord.Record = current;
}

void TdataEdF::RecordPost() {
  const TBookmark posted = cds.GetBookmark();
  if (Inserting)
    UndoHistory.RecordInsert(posted);
  else if (posted.Valid() && posted.Id == EditedRecord.Record.Id)
    UndoHistory.RecordEdit(posted, std::move(EditedRecord.Values));
  EditedRecord = {};
  Inserting = false;
  UpdateUndoButtons();
}

void TdataEdF::RecordDelete() {
  if (DeletedRecord.Record.Valid() && cds.StoredIndex(DeletedRecord.Record) < 0)
    UndoHistory.RecordDelete(DeletedRecord.Record, std::move(DeletedRecord.Values),
                             DeletedRecord.StoredIndex);
  else
    UndoHistory.Clear();  // a record gone unseen: the places the history holds are no longer right
  DeletedRecord = {};
  UpdateUndoButtons();
}

void TdataEdF::WriteDataFile() {
  if (KeepingRefused) return;  // the change goes to an export, not over the other's file
  // A file changed behind the window is not written (the write refuses), so it is not kept
  // as a backup either.
  if (!BackupKept && !cds.ChangedOnDisk()) {
    BackupKept = true;  // a backup that fails is reported once; the writes go on
    KeepDataFileBackup(cds.FileName());
  }
  cds.SaveToFile();
}
