#include "sortings/sortingsEd.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMdiSubWindow>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/globalUi.h"
#include "platform/codePage.h"
#include "platform/safeFile.h"
#include "sortings/sortingFile.h"
#include "widgets/accessKeys.h"
#include "widgets/captionToolBar.h"
#include "widgets/dataSource.h"
#include "widgets/dbEdit.h"
#include "widgets/dbGrid.h"
#include "widgets/qtText.h"

namespace {

const char* const Section = "SortingsEditor";

QString Message(const char* key, const char* def) { return Loc("Messages", key, def); }

// A file name as the file system gives it: UTF-8 on this system, else code page bytes.
QString FileNameText(const std::string& name) {
  return IsWellFormedUtf8(name) ? QString::fromStdString(name) : CpToQ(name);
}

// Counts a nested "quiet" section for the length of a scope, also when it ends by an exception.
class TQuietScope {
public:
  explicit TQuietScope(int& quiet) : Quiet(quiet) { ++Quiet; }
  ~TQuietScope() { --Quiet; }

private:
  int& Quiet;
};

constexpr int NameRole = Qt::UserRole;  // the field name in code page bytes

}  // namespace

TsortingsEdF::TsortingsEdF(const std::string& sortingFileName, QWidget* parent)
    : QWidget(parent), TMyForm(this), FileName(sortingFileName) {
  setAttribute(Qt::WA_DeleteOnClose);
  cds.SetFileName(FileName);
  BuildComponents();
  cds.AfterPost = [this] { cdsAfterPost(); };
  cds.AfterDelete = [this] { cdsAfterDelete(); };
  cds.AfterScroll = [this] { cdsAfterScroll(); };
  Localize();  // the design texts; FormCreate localizes again
}

TsortingsEdF::~TsortingsEdF() {
  // The bound controls and the data source refer to cds, which goes before the child widgets.
  delete DBGrid1;
  delete DBEdit1;
  delete DBEdit2;
  delete DataSource1;
  cds.AfterPost = nullptr;
  cds.AfterDelete = nullptr;
  cds.AfterScroll = nullptr;
}

void TsortingsEdF::BuildComponents() {
  setWindowTitle(QStringLiteral("Sortings Editor"));
  resize(OpenWidth, OpenHeight);
  setMinimumSize(MinWidth, MinHeight);

  DataSource1 = new TDataSource(&cds, this);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(4);

  ToolBar1 = NewCaptionToolBar(this);
  auto toolButton = [this](const char* name, void (TsortingsEdF::*click)()) {
    return AddCaptionButton(ToolBar1, name, [this, click] { (this->*click)(); });
  };
  ToolButton1 = toolButton("ToolButton1", &TsortingsEdF::ToolButton1Click);
  ToolButton2 = toolButton("ToolButton2", &TsortingsEdF::ToolButton2Click);
  ToolButton3 = toolButton("ToolButton3", &TsortingsEdF::ToolButton3Click);
  ToolBar1->addSeparator();  // ToolButton4
  ToolButton5 = toolButton("ToolButton5", &TsortingsEdF::ToolButton5Click);
  // The buttons act at once on their letters, before the main menu's.
  new TAccessKeys(this, {ToolButton1, ToolButton2, ToolButton3, ToolButton5});
  outer->addWidget(ToolBar1);

  auto* body = new QHBoxLayout();
  // The halves' frames stand inside their own widgets; a longer title of the left half still
  // fits beside the right one at the least width.
  body->setContentsMargins(0, 0, 0, 2);
  body->setSpacing(4);
  outer->addLayout(body, 1);

  GroupBox3 = new QGroupBox(this);
  auto* left = new QVBoxLayout(GroupBox3);
  DBGrid1 = new TDBGrid(GroupBox3);
  DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
  DBGrid1->SetDataSource(DataSource1);
  DBGrid1->SetColumnFields({SortingOrderField, SortingNameField});
  DBGrid1->SetReadOnly(true);
  DBGrid1->SetRowSelect(true);
  DBGrid1->horizontalHeader()->setStretchLastSection(true);  // Name takes the rest
  left->addWidget(DBGrid1);
  body->addWidget(GroupBox3, 1);

  // The panel keeps every control at its full size down to the window's minimum height; only
  // the lists give up height. The name, the order and the type therefore share one row.
  GroupBox2 = new QGroupBox(this);
  GroupBox2->setFixedWidth(440);
  auto* panel = new QVBoxLayout(GroupBox2);
  panel->setContentsMargins(6, 2, 6, 6);
  panel->setSpacing(4);
  Label1 = new QLabel(GroupBox2);
  DBEdit1 = new TDBEdit(GroupBox2);
  DBEdit1->setObjectName(QStringLiteral("DBEdit1"));
  DBEdit1->SetDataSource(DataSource1);
  DBEdit1->SetDataField(SortingNameField);
  Label4 = new QLabel(GroupBox2);
  DBEdit2 = new TDBEdit(GroupBox2);
  DBEdit2->setObjectName(QStringLiteral("DBEdit2"));
  DBEdit2->SetDataSource(DataSource1);
  DBEdit2->SetDataField(SortingOrderField);
  DBEdit2->SetIntegerOnly(true);
  DBEdit2->setFixedWidth(DBEdit2->fontMetrics().horizontalAdvance(QStringLiteral("-0000000000")) + 16);
  Label1->setBuddy(DBEdit1);
  Label4->setBuddy(DBEdit2);

  GroupBox1 = new QGroupBox(GroupBox2);
  auto* flags = new QHBoxLayout(GroupBox1);
  flags->setContentsMargins(6, 0, 6, 2);
  CheckBox1 = new QCheckBox(GroupBox1);
  CheckBox2 = new QCheckBox(GroupBox1);
  flags->addWidget(CheckBox1);
  flags->addWidget(CheckBox2);
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { Guarded([this] { CheckBoxClick(); }); });
  connect(CheckBox2, &QCheckBox::toggled, this, [this] { Guarded([this] { CheckBoxClick(); }); });

  auto labelOver = [](QLabel* label, QWidget* edit) {
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    column->addWidget(label);
    column->addWidget(edit);
    return column;
  };
  auto* top = new QHBoxLayout();
  top->setSpacing(8);
  top->addLayout(labelOver(Label1, DBEdit1), 1);
  top->addLayout(labelOver(Label4, DBEdit2));
  top->addWidget(GroupBox1, 0, Qt::AlignBottom);
  panel->addLayout(top);

  Label2 = new QLabel(GroupBox2);
  Label3 = new QLabel(GroupBox2);
  auto list = [this](const char* name) {
    auto* l = new QListWidget(GroupBox2);
    l->setObjectName(QString::fromLatin1(name));
    l->setSelectionMode(QAbstractItemView::SingleSelection);
    l->setSortingEnabled(false);
    l->installEventFilter(this);
    return l;
  };
  ListBox2 = list("ListBox2");
  ListBox3 = list("ListBox3");
  // Keyboard and double-click stand-ins for the two single moves (the small buttons take no
  // focus).
  connect(ListBox2, &QListWidget::itemDoubleClicked, this,
          [this] { Guarded([this] { SpeedButton1Click(); }); });
  connect(ListBox3, &QListWidget::itemDoubleClicked, this,
          [this] { Guarded([this] { SpeedButton2Click(); }); });

  auto speedButton = [this](const char* name, const char* text, void (TsortingsEdF::*click)()) {
    auto* b = new QToolButton(GroupBox2);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString::fromLatin1(text));
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(b->sizeHint().expandedTo(QSize(28, 0)));
    connect(b, &QToolButton::clicked, this, [this, click] { Guarded([&] { (this->*click)(); }); });
    return b;
  };
  SpeedButton1 = speedButton("SpeedButton1", ">", &TsortingsEdF::SpeedButton1Click);
  SpeedButton2 = speedButton("SpeedButton2", "<", &TsortingsEdF::SpeedButton2Click);
  SpeedButton3 = speedButton("SpeedButton3", ">>", &TsortingsEdF::SpeedButton3Click);
  SpeedButton4 = speedButton("SpeedButton4", "<<", &TsortingsEdF::SpeedButton4Click);
  auto* moves = new QVBoxLayout();
  moves->setSpacing(2);
  moves->addStretch(1);
  for (QToolButton* b : {SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4})
    moves->addWidget(b);
  moves->addStretch(1);

  auto* lists = new QGridLayout();
  lists->setHorizontalSpacing(6);
  lists->setVerticalSpacing(2);
  lists->addWidget(Label2, 0, 0);
  lists->addWidget(Label3, 0, 2);
  lists->addWidget(ListBox2, 1, 0);
  lists->addLayout(moves, 1, 1);
  lists->addWidget(ListBox3, 1, 2);
  lists->setColumnStretch(0, 1);
  lists->setColumnStretch(2, 1);
  lists->setRowStretch(1, 1);
  panel->addLayout(lists, 1);
  body->addWidget(GroupBox2);

  setTabOrder(DBGrid1, DBEdit1);
  setTabOrder(DBEdit1, DBEdit2);
  setTabOrder(DBEdit2, CheckBox1);
  setTabOrder(CheckBox1, CheckBox2);
  setTabOrder(CheckBox2, ListBox2);
  setTabOrder(ListBox2, ListBox3);
  setTabOrder(ListBox3, ToolButton1);
  setTabOrder(ToolButton1, ToolButton2);
  setTabOrder(ToolButton2, ToolButton3);
  setTabOrder(ToolButton3, ToolButton5);

  connect(DataSource1, &TDataSource::StateChange, this,
          [this] { Guarded([this] { DataSource1StateChange(); }); });
}

bool TsortingsEdF::Editing() const { return IsEditing(cds.State()); }

// --- texts ---

void TsortingsEdF::Localize() {
  setWindowTitle(Loc(Section, "WindowCaption", "Sortings Editor") + QStringLiteral(" (") +
                 FileNameText(ExtractFileName(FileName)) + QStringLiteral(")"));
  ToolButton5->setText(Loc(Section, "Close", "&Close"));
  ToolButton1->setText(Editing() ? Loc(Section, "CancelSorting", "C&ancel sorting")
                                 : Loc(Section, "NewSorting", "&New sorting"));
  ToolButton3->setText(Loc(Section, "DeleteSorting", "&Delete sorting"));
  ToolButton2->setText(Loc(Section, "SaveSorting", "&Save sorting"));
  GroupBox3->setTitle(Loc(Section, "ExistingSortings", "Existing sortings:"));
  LocalizeGrid();
  GroupBox2->setTitle(Loc(Section, "SelectedSorting", "Selected sorting:"));
  Label1->setText(Loc(Section, "SortingName", "Sorting name:"));
  Label4->setText(Loc(Section, "SortingOrder", "Sorting order:"));
  GroupBox1->setTitle(Loc(Section, "SortingType", "Sorting type:"));
  CheckBox1->setText(Loc(Section, "Unique", "unique"));
  CheckBox2->setText(Loc(Section, "Descending", "descending"));
  Label2->setText(Loc(Section, "AvailableFields", "Available fields:"));
  Label3->setText(Loc(Section, "SelectedFields", "Selected fields:"));
}

void TsortingsEdF::LocalizeGrid() {
  if (DBGrid1->ColumnCount() < 2) return;  // the columns exist once the table has its fields
  DBGrid1->SetColumnTitle(0, Loc(Section, "Order", "Order"));
  DBGrid1->SetColumnTitle(1, Loc(Section, "Name", "Name"));
  DBGrid1->SetColumnWidthChars(0, 4);
}

// --- creation and closing ---

void TsortingsEdF::FormCreate() {
  if (QMdiSubWindow* sub = SubWindow()) {
    // The sizes are those of the whole child window, frame and caption included.
    setMinimumSize(0, 0);
    sub->setMinimumSize(MinWidth, MinHeight);
  }
  Localize();

  if (!FileExists(FileName) && !CreateSortingFile(cds, FileName)) {
    ShowError(Message("SFCBC", "Sorting file cannot be created."));
    CloseForm();
    return;
  }

  // A data file that cannot be read is shown in the standard error box; the window stays open
  // with empty lists and the sorting table closed.
  if (!Guarded([this] { FieldNames = DataFileFieldNames(DataFilePathFor(FileName), &FieldNamesForm); })) return;

  Showing = false;
  try {
    TQuietScope quiet(Quiet);  // the first row is shown once, below
    OpenedForEditing = true;
    OpenSortingFileForEditing(cds);
    LocalizeGrid();
    ShowSorting();
    DBGrid1->setFocus();
  } catch (const std::exception&) {
    ShowError(Message("SFCBO", "Sorting file cannot be opened."));
    CloseForm();
  }
}

bool TsortingsEdF::FormCloseQuery() {
  if (Editing()) {
    ShowError(Message("SIBESOCC", "Sorting is being edited, save or cancel changes."));
    return false;
  }
  return true;
}

void TsortingsEdF::FormClose() {
  FieldNames.clear();
  cds.Close();  // writes the file once more when a sorting was saved or deleted
}

void TsortingsEdF::closeEvent(QCloseEvent* event) { HandleCloseEvent(event); }

// --- showing and storing ---

void TsortingsEdF::ShowSorting() {
  const bool onRow = cds.Active() && cds.RecNo() >= 0;
  const int typeField = cds.FieldIndex(SortingTypeField);
  const int fieldsField = cds.FieldIndex(SortingFieldsField);
  const int32_t type = onRow && typeField >= 0 ? cds.AsInteger(typeField) : 0;
  const std::string fields = onRow && fieldsField >= 0 ? cds.AsString(fieldsField) : "";

  Showing = true;
  const TIndexOptions flags = SortingIndexOptions(type);
  CheckBox1->setChecked(flags.Unique);
  CheckBox2->setChecked(flags.Descending);
  Showing = false;

  const TFieldsReading reading = ReadFieldsText(fields, FieldNames);
  ListBox2->clear();
  ListBox3->clear();
  for (const std::string& name : reading.Available) AddName(ListBox2, name);
  for (const std::string& name : reading.Selected) AddName(ListBox3, name);
  for (size_t i = 0; i < reading.NotFound.size(); ++i)
    ShowError(Message("SCNF", "Sorting contains nonexisting fields."));
}

void TsortingsEdF::StoreSorting() {
  // Starting a new row on an empty table scrolls; the panel is what is stored, not re-shown.
  TQuietScope quiet(Quiet);
  StoreSortingRow(cds, QToCp(Loc(Section, "DefaultSortingName", "sorting"), cds.TextForm()),
                  CheckBox1->isChecked(), CheckBox2->isChecked(), Names(ListBox3));
}

std::vector<std::string> TsortingsEdF::Names(const QListWidget* list) const {
  std::vector<std::string> names;
  for (int i = 0; i < list->count(); ++i)
    names.push_back(list->item(i)->data(NameRole).toByteArray().toStdString());
  return names;
}

void TsortingsEdF::AddName(QListWidget* list, const std::string& name) {
  auto* item = new QListWidgetItem(QString::fromStdString(FieldNamesForm->ToUtf8(name)), list);
  item->setData(NameRole, QByteArray(name.data(), static_cast<qsizetype>(name.size())));
}

// --- tool bar ---

void TsortingsEdF::ToolButton1Click() {
  if (!Editing()) {
    try {
      {
        TQuietScope quiet(Quiet);
        // Under index "x" the new row goes after all rows of the file; a cancel returns to the
        // row that was current.
        ReturnTo = cds.GetBookmark();
        cds.Insert();
      }
      ShowSorting();
      StoreSorting();
    } catch (const std::exception&) {
      ShowError(Message("SCBI", "Sorting cannot be inserted."));
    }
    DBEdit1->setFocus();
    DBEdit1->selectAll();  // typing replaces the default name
  } else {
    {
      TQuietScope quiet(Quiet);
      const bool newRow = cds.State() == TTableState::Insert;
      cds.Cancel();
      // The row that was current before the new one comes back, whatever the bound controls
      // made of the vanished row meanwhile.
      if (newRow && ReturnTo.Valid() && cds.Active()) {
        try {
          cds.GotoBookmark(ReturnTo);
        } catch (const TError&) {
          // That row is gone (deleted elsewhere): stay where the table is.
        }
      }
      ReturnTo = TBookmark();
    }
    ShowSorting();
    DBGrid1->setFocus();
  }
}

void TsortingsEdF::ToolButton2Click() {
  TDBEdit* refused = nullptr;  // the edit whose text its field could not take
  try {
    for (TDBEdit* edit : {DBEdit1, DBEdit2}) {
      refused = edit;
      edit->UpdateRecord();
    }
    refused = nullptr;
    TQuietScope quiet(Quiet);
    cds.Post();
  } catch (const std::exception&) {
    ShowError(Message("SCBS", "Sorting cannot be saved."));
  }
  // Leaving an edit that still holds such text would only raise its complaint once more: the
  // cursor stays there, so the value can be corrected.
  if (refused && refused->Pending()) {
    refused->setFocus();
    refused->selectAll();
  } else {
    DBGrid1->setFocus();
  }
}

void TsortingsEdF::ToolButton3Click() {
  const int before = cds.Active() ? cds.RecordCount() : 0;
  try {
    TQuietScope quiet(Quiet);
    cds.Delete();
  } catch (const std::exception&) {
    // Also when only the rewrite failed: the row is gone from the table all the same.
    ShowError(Message("SCBD", "Sorting cannot be deleted."));
  }
  if (cds.Active() && cds.RecordCount() < before) ShowSorting();  // the row now current
  DBGrid1->setFocus();
}

void TsortingsEdF::ToolButton5Click() { CloseForm(); }

void TsortingsEdF::DataSource1StateChange() {
  if (!OpenedForEditing) return;  // creating a missing file opens and closes the table first
  const bool editing = Editing();
  ToolButton3->setEnabled(!editing);
  ToolButton2->setEnabled(editing);
  ToolButton1->setText(editing ? Loc(Section, "CancelSorting", "C&ancel sorting")
                               : Loc(Section, "NewSorting", "&New sorting"));
}

// --- table events ---

void TsortingsEdF::cdsAfterPost() {
  ReturnTo = TBookmark();
  cds.SaveToFile();
}

void TsortingsEdF::cdsAfterDelete() {
  ReturnTo = TBookmark();
  cds.SaveToFile();
}

void TsortingsEdF::cdsAfterScroll() {
  if (Quiet == 0 && !Editing()) ShowSorting();
}

// --- the panel ---

void TsortingsEdF::CheckBoxClick() {
  if (!Showing) StoreSorting();
}

namespace {

QString TooLongText() {
  return QStringLiteral("The selected fields would be longer than the 300 characters a sorting "
                        "can hold");
}

}  // namespace

void TsortingsEdF::MoveSelected(QListWidget* from, QListWidget* to, bool checkLength) {
  const QList<QListWidgetItem*> selection = from->selectedItems();
  if (selection.isEmpty()) return;
  const int row = from->row(selection.first());
  if (checkLength) {
    std::vector<std::string> after = Names(to);
    after.push_back(selection.first()->data(NameRole).toByteArray().toStdString());
    if (!FieldsTextFits(after, cds.TextForm())) {
      ShowStandardError(TooLongText());
      return;
    }
  }
  QListWidgetItem* item = from->takeItem(row);
  to->addItem(item);
  item->setSelected(false);
  from->setCurrentRow(-1);
  // A failure here leaves the moved entry moved and nothing selected.
  StoreSorting();
  // The entry now at the removed one's place, or the one before it when the last went.
  if (from->count() > 0) {
    const int next = row < from->count() ? row : from->count() - 1;
    from->setCurrentRow(next, QItemSelectionModel::ClearAndSelect);
  }
}

void TsortingsEdF::MoveAll(QListWidget* from, QListWidget* to, bool checkLength) {
  if (from->count() == 0) return;
  if (checkLength) {
    std::vector<std::string> after = Names(to);
    for (const std::string& name : Names(from)) after.push_back(name);
    if (!FieldsTextFits(after, cds.TextForm())) {
      ShowStandardError(TooLongText());
      return;
    }
  }
  while (from->count() > 0) {
    QListWidgetItem* item = from->takeItem(0);
    item->setSelected(false);
    to->addItem(item);
  }
  StoreSorting();
}

void TsortingsEdF::SpeedButton1Click() { MoveSelected(ListBox2, ListBox3, true); }
void TsortingsEdF::SpeedButton2Click() { MoveSelected(ListBox3, ListBox2, false); }
void TsortingsEdF::SpeedButton3Click() { MoveAll(ListBox2, ListBox3, true); }
void TsortingsEdF::SpeedButton4Click() { MoveAll(ListBox3, ListBox2, false); }

bool TsortingsEdF::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == ListBox2 || watched == ListBox3) && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      Guarded([&] {
        if (watched == ListBox2)
          SpeedButton1Click();
        else
          SpeedButton2Click();
      });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
