#include "structure/structureEd.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/global.h"
#include "app/globalUi.h"
#include "app/uBackup.h"
#include "app/uKonfig.h"
#include "dataeditor/dataEd.h"
#include "dataeditor/importReport.h"
#include "sortings/sortingFile.h"
#include "structure/restructure.h"
#include "structure/restructureReport.h"
#include "platform/errors.h"
#include "shell/Main.h"
#include "structure/structureField.h"
#include "widgets/accessKeys.h"
#include "widgets/captionToolBar.h"
#include "widgets/progress.h"
#include "table/memTable.h"
#include "widgets/qtText.h"

namespace {

const char* const Section = "StructureEditor";

QString Message(const char* key, const char* def) { return Loc("Messages", key, def); }

// "Field "%s" cannot be added." with the name in place of the placeholder.
QString FieldMessage(const QString& name) {
  QString text = Message("FCBA", "Field \"%s\" cannot be added.");
  const qsizetype at = text.indexOf(QStringLiteral("%s"));
  if (at >= 0) text.replace(at, 2, name);
  return text;
}

// Leading and trailing blanks and control characters off, as a name is stored.
QString TrimName(const QString& text) {
  qsizetype first = 0, last = text.size();
  while (first < last && text.at(first).unicode() <= u' ') ++first;
  while (last > first && text.at(last - 1).unicode() <= u' ') --last;
  return text.mid(first, last - first);
}

// A size box's text as a String size: not a number, or 0, stands for the configured default.
int32_t StringSize(const QString& text) {
  bool ok = false;
  const int size = text.toInt(&ok, 10);
  return ok && size != 0 ? size : Konfig->DefaultStringLength;
}

std::string PathOf(const QString& fileName) { return QFile::encodeName(fileName).toStdString(); }

}  // namespace

TstructEdF::TstructEdF(QWidget* parent) : QWidget(parent), TMyForm(this) {
  setObjectName(QStringLiteral("structEdF"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  ToolBar1 = NewCaptionToolBar(this);
  auto toolButton = [this](const char* name, void (TstructEdF::*click)()) {
    // As tool buttons do, a click leaves the focus where it was (in a name box, say).
    QToolButton* b = AddCaptionButton(ToolBar1, name, [this, click] { (this->*click)(); },
                                      Qt::NoFocus);
    b->setMinimumSize(83, 21);
    return b;
  };
  auto separator = [this](const char* name) {
    auto* s = new QFrame(ToolBar1);
    s->setObjectName(QString::fromLatin1(name));
    s->setFrameShape(QFrame::VLine);
    s->setFrameShadow(QFrame::Sunken);
    s->setFixedSize(8, 21);
    ToolBar1->addWidget(s);
    return s;
  };
  ToolButton1 = toolButton("ToolButton1", &TstructEdF::ToolButton1Click);
  ToolButton2 = toolButton("ToolButton2", &TstructEdF::ToolButton2Click);
  ToolButton3 = separator("ToolButton3");
  ToolButton4 = toolButton("ToolButton4", &TstructEdF::ToolButton4Click);
  ToolButton5 = toolButton("ToolButton5", &TstructEdF::ToolButton5Click);
  ToolButton6 = separator("ToolButton6");
  ToolButton7 = toolButton("ToolButton7", &TstructEdF::ToolButton7Click);
  layout->addWidget(ToolBar1);
  // Changing the fields of a file that holds records has a row of its own: the first row is
  // as wide as the window already.
  ToolBar2 = NewCaptionToolBar(this);
  ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
  ToolButton8 = AddCaptionButton(ToolBar2, "ToolButton8", [this] { ToolButton8Click(); }, Qt::NoFocus);
  ToolButton8->setMinimumSize(83, 21);
  ToolButton8->setEnabled(false);
  ToolButton9 = AddCaptionButton(ToolBar2, "ToolButton9", [this] { ToolButton9Click(); }, Qt::NoFocus);
  ToolButton9->setMinimumSize(83, 21);
  ToolBar2->addSeparator();
  CheckBox1 = new QCheckBox(ToolBar2);
  CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
  CheckBox1->setFocusPolicy(Qt::NoFocus);  // as the tool buttons: the focus stays in a name box
  CheckBox1->setChecked(Konfig && Konfig->UnicodeTables);
  ToolBar2->addWidget(CheckBox1);
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { CheckBox1Toggled(); });
  // Only the user's own choice is remembered, not the kind of a file he opened.
  connect(CheckBox1, &QCheckBox::clicked, this, [this](bool on) {
    if (Konfig) Konfig->UnicodeTables = on;
  });
  layout->addWidget(ToolBar2);

  ScrollBox1 = new QScrollArea(this);
  ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
  ScrollBox1->setWidgetResizable(true);
  ScrollBox1->setFrameShape(QFrame::NoFrame);
  FrameList = new QWidget(ScrollBox1);
  FrameList->setObjectName(QStringLiteral("FrameList"));
  FrameLayout = new QVBoxLayout(FrameList);
  FrameLayout->setContentsMargins(0, 0, 0, 0);
  FrameLayout->setSpacing(0);
  FrameLayout->addStretch(1);  // the frames stay at the top
  ScrollBox1->setWidget(FrameList);
  layout->addWidget(ScrollBox1, 1);

  OpenDialog1.Title = QStringLiteral("Open structure...");
  OpenDialog1.Filter = QStringLiteral("XML Files (*.xml)");
  OpenDialog1.DefaultExt = QStringLiteral("xml");
  OpenDialog1.FileMustExist = true;
  SaveDialog1.Title = QStringLiteral("Save structure...");
  SaveDialog1.Filter = QStringLiteral("XML Files (*.xml)");
  SaveDialog1.DefaultExt = QStringLiteral("xml");
  SaveDialog1.OverwritePrompt = true;
  SaveDialog1.PathMustExist = true;
  OpenDialog2.FileMustExist = true;

  resize(OpenWidth, OpenHeight);
  setMinimumSize(MinWidth, MinHeight);
  // The tool bar's letters come before the frames' labels and the main menu.
  new TAccessKeys(this, {ToolButton1, ToolButton2, ToolButton4, ToolButton5, ToolButton8, ToolButton9,
                         ToolButton7});
}

TstructEdF::~TstructEdF() = default;

void TstructEdF::FormCreate() {
  FrameCounter = 0;
  OpenDialog1.InitialDir = QFile::decodeName(QByteArray::fromStdString(ProgramDir() + "data"));
  SaveDialog1.InitialDir = OpenDialog1.InitialDir;
  // Where the data editor's import and export start: the files of other programs.
  OpenDialog2.InitialDir = QFile::decodeName(QByteArray::fromStdString(ProgramDir() + "export"));
  if (QMdiSubWindow* sub = SubWindow()) {
    // The sizes are those of the whole child window, frame and caption included.
    setMinimumSize(0, 0);
    sub->setMinimumSize(MinWidth, MinHeight);
  }
  Localize();
}

void TstructEdF::Localize() {
  setWindowTitle(Loc(Section, "WindowCaption", "Structure Editor"));
  ToolButton1->setText(Loc(Section, "AddField", "&Add field"));
  ToolButton5->setText(Loc(Section, "SaveStructure", "&Save structure"));
  ToolButton4->setText(Loc(Section, "OpenStructure", "&Open structure"));
  ToolButton7->setText(Loc(Section, "Close", "&Close"));
  ToolButton2->setText(Loc(Section, "RemoveFields", "Re&move fields"));
  ToolButton8->setText(Loc(Section, "ChangeFields", "Chan&ge fields"));
  ToolButton9->setText(Loc(Section, "NewFromCsv", "New &from CSV"));
  OpenDialog2.Title = Loc(Section, "CsvTitle", "New table from CSV...");
  OpenDialog2.Filter = Loc(Section, "CsvFilter", "CSV Files (*.csv *.txt)");
  CheckBox1->setText(Loc(Section, "UnicodeTable", "&Unicode (UTF-8)"));
  CheckBox1->setToolTip(Loc(Section, "UnicodeTableHint",
                            "Save the structure as a Unicode table: its fields take every letter."));
  for (TfieldF* frame : Frames()) frame->LocalizeFrame();
}

QList<TfieldF*> TstructEdF::Frames() const {
  QList<TfieldF*> frames;
  for (int i = 0; i < FrameLayout->count(); ++i)
    if (auto* frame = qobject_cast<TfieldF*>(FrameLayout->itemAt(i)->widget())) frames << frame;
  return frames;
}

QList<TfieldF*> TstructEdF::OwnedFrames() const {
  return FrameList->findChildren<TfieldF*>(QString(), Qt::FindDirectChildrenOnly);
}

TfieldF* TstructEdF::AddFieldFrame() {
  TfieldF* frame = NewFrame();
  ScrollIntoView(frame);
  return frame;
}

TfieldF* TstructEdF::NewFrame() {
  auto* frame = new TfieldF(FrameList);
  frame->setObjectName(QStringLiteral("f%1").arg(FrameCounter));
  FrameLayout->insertWidget(FrameLayout->count() - 1, frame);  // above the stretch
  frame->show();
  frame->LocalizeFrame();
  frame->SetNameForm(ChosenForm());
  frame->Edit1->setFocus();
  ++FrameCounter;
  return frame;
}

void TstructEdF::ScrollIntoView(TfieldF* frame) {
  // The scroll box would size its list only at the next layout pass; the frame with the focus
  // must be in view now.
  FrameLayout->activate();
  const QWidget* viewport = ScrollBox1->viewport();
  FrameList->resize(viewport->width(),
                    std::max(FrameList->sizeHint().height(), viewport->height()));
  ScrollBox1->ensureWidgetVisible(frame, 0, 0);
}

void TstructEdF::FreeFrames() {
  for (TfieldF* frame : OwnedFrames()) delete frame;
}

void TstructEdF::ToolButton1Click() { AddFieldFrame(); }

void TstructEdF::ToolButton2Click() {
  FreeFrames();
  FrameCounter = 0;
  CsvPath.clear();
}

void TstructEdF::ToolButton4Click() {
  if (!Dialogs().OpenFile(this, OpenDialog1)) return;
  TTable table;
  try {
    table.LoadFromFile(PathOf(OpenDialog1.FileName));
    table.SetLogChanges(false);
  } catch (const TAbort&) {
    throw;
  } catch (const std::exception&) {
    ShowError(Message("FSU", "File structure unrecognized."));
    return;  // nothing of the file is taken
  }
  // Frames loaded before stand for fields of another file (or of this one as it was): they
  // take no values when the fields are changed.
  for (TfieldF* owned : OwnedFrames()) owned->OldField = -1;
  const bool records = table.RecordCount() > 0;
  SourcePath = records ? PathOf(OpenDialog1.FileName) : std::string();
  SourceFields = records ? table.FieldDefs() : std::vector<TFieldDef>();
  SourceForm = &table.TextForm();
  // The box shows the file's kind; frames in the list already keep a Unicode choice, whose
  // names may hold letters a code page lacks.
  if (table.TextForm().IsUnicode() || Frames().isEmpty()) CheckBox1->setChecked(table.TextForm().IsUnicode());
  ToolButton8->setEnabled(records);
  TfieldF* frame = nullptr;
  int oldField = 0;
  for (const TFieldDef& def : table.FieldDefs()) {
    frame = NewFrame();  // brought into view once, after the last
    frame->OldField = records ? oldField : -1;
    ++oldField;
    const QString name = CpToQ(def.Name, table.TextForm());
    // The limit is on typing: a longer name from a file is shown and saved whole.
    const int letters = static_cast<int>(table.TextForm().Letters(def.Name));
    if (letters > 30) frame->SetNameForm(ChosenForm(), letters);
    frame->Edit1->setText(name);
    frame->Edit2->setText(QString::number(def.Size));
    // As the user's choice would: String shows the loaded size, Float hides and empties it,
    // and a field that stays Integer keeps the hidden size text.
    frame->rg1->SetItemIndex(def.Type == TFieldType::String    ? TfieldF::TypeString
                             : def.Type == TFieldType::Float   ? TfieldF::TypeFloat
                             : def.Type == TFieldType::Date    ? TfieldF::TypeDate
                             : def.Type == TFieldType::Boolean ? TfieldF::TypeBoolean
                                                               : TfieldF::TypeInteger);
  }
  if (frame) ScrollIntoView(frame);
  table.Close();  // definitions can only be cleared on a closed table; it writes nothing
  table.ClearFieldDefs();
}

void TstructEdF::ToolButton5Click() {
  try {
    SaveStructure();
  } catch (...) {
    if (MainF) MainF->RefreshDataFileMenus();
    throw;
  }
  // Also after a cancelled dialog or a failure: the data folder may have changed meanwhile.
  if (MainF) MainF->RefreshDataFileMenus();
}

// The field a frame defines: its name, the type chosen in its group and, for a String, its size.
const TTextForm& TstructEdF::ChosenForm() const {
  return CheckBox1->isChecked() ? TTextForm::Unicode() : TTextForm::CodePage();
}

void TstructEdF::CheckBox1Toggled() {
  // A name box keeps a longer name it shows (one loaded from a file).
  for (TfieldF* frame : OwnedFrames())
    frame->SetNameForm(ChosenForm(), std::max<int>(30, static_cast<int>(frame->Edit1->text().size())));
}

TFieldDef TstructEdF::FrameField(TfieldF& frame, const QString& name, const TTextForm& form) {
  TFieldDef def;
  def.Name = QToCp(name, form);
  switch (frame.rg1->ItemIndex()) {
    case TfieldF::TypeFloat: def.Type = TFieldType::Float; break;
    case TfieldF::TypeString:
      def.Type = TFieldType::String;
      def.Size = StringSize(frame.Edit2->text());
      break;
    case TfieldF::TypeDate: def.Type = TFieldType::Date; break;
    case TfieldF::TypeBoolean: def.Type = TFieldType::Boolean; break;
    default: def.Type = TFieldType::Integer; break;
  }
  return def;
}

void TstructEdF::SaveStructure() {
  TTable table;  // not bound: freeing it writes nothing
  QList<TfieldF*> saved;  // the frames of the table's fields, in order
  const TTextForm& form = ChosenForm();
  table.SetTextForm(form);  // a Unicode table from the start: its file says so
  for (TfieldF* frame : Frames()) {
    if (frame->Edit1->text().isEmpty()) frame->Edit1->setText(frame->objectName());
    const QString name = TrimName(frame->Edit1->text());
    const TFieldDef def = FrameField(*frame, name, form);
    try {
      // A name typed while the box was ticked may hold a letter the code page lacks: it is
      // not saved as another name.
      if (CpToQ(def.Name, form) != name) throw TError("the name has a letter the code page lacks");
      table.AddFieldDef(def.Name, def.Type, def.Size);
      saved << frame;
    } catch (const TError&) {
      ShowError(FieldMessage(name));  // left out; the others are still saved
    }
  }

  const QString failed = Message("SWTFCBC", "Structure with these fields cannot be created.");
  try {
    table.CreateDataSet();
    table.SetLogChanges(false);
  } catch (const TError&) {
    ShowError(failed);  // before the dialog: there is nothing to save
    return;
  }
  if (Dialogs().SaveFile(this, SaveDialog1)) {
    const std::string path = PathOf(SaveDialog1.FileName);
    // A structure proposed from a CSV file takes its records in the same step (a cancel
    // writes nothing); a file that cannot be read leaves the structure to be saved empty.
    const bool fromCsv = !CsvPath.empty() && std::any_of(saved.begin(), saved.end(),
                                                         [](TfieldF* f) { return f->CsvColumn >= 0; });
    TCsvImportResult imported;
    if (fromCsv && !ImportCsvRecords(table, saved, imported)) {
      table.Close();
      table.ClearFieldDefs();
      return;
    }
    bool written = false;
    try {
      // The records of a data file saved over are kept in a backup first. A safe replace: a
      // failed write leaves an existing file as it was.
      KeepDataFileBackup(path);
      table.SaveToFile(path);
      written = true;
    } catch (const TError&) {
      ShowError(failed);
    }
    if (written && fromCsv) {
      if (imported.FailureCount > 0 || !imported.SkippedColumns.empty()) {
        TImportReportF report(this, std::move(imported), table.TextForm());
        report.ShowModalReport();
      } else if (imported.Records > 0 && MainF) {
        MainF->ShowChild(new TdataEdF(path, MainF));  // the new table with its records
      }
    }
  }
  table.Close();  // not bound: nothing is written
  table.ClearFieldDefs();
}

bool TstructEdF::ImportCsvRecords(TTable& table, const QList<TfieldF*>& frames, TCsvImportResult& result) {
  std::vector<int> columnOf;
  for (const TfieldF* frame : frames) columnOf.push_back(frame->CsvColumn);
  TProgress progress(this, Loc("Progress", "Importing", "Importing records..."), true);
  TCsvHooks hooks;
  hooks.Committing = [&progress] {
    progress.EndCancel(Loc("Progress", "Writing", "Writing the data file..."));
  };
  try {
    result = ImportCsvColumns(table, CsvPath, CsvGuess, columnOf,
                              [&progress](uint64_t done, uint64_t total) { return progress.Step(done, total); },
                              hooks);
  } catch (const TAbort&) {
    return false;
  } catch (const TIoError& e) {
    ShowError(CsvReadFailureText(e));
    result = {};
  } catch (const std::bad_alloc&) {
    ShowError(Message("TINEMTITF", "There is not enough memory to import the file."));
    result = {};
  }
  return true;
}

void TstructEdF::ToolButton9Click() { NewFromCsv(); }

bool TstructEdF::NewFromCsv() {
  if (!Dialogs().OpenFile(this, OpenDialog2)) return false;
  const std::string path = PathOf(OpenDialog2.FileName);
  TCsvStructure guess;
  try {
    guess = GuessCsvStructureFile(path, Konfig ? Konfig->DefaultStringLength : 30);
  } catch (const TIoError& e) {
    ShowError(CsvReadFailureText(e));
    return false;
  } catch (const std::bad_alloc&) {
    ShowError(Message("TINEMTITF", "There is not enough memory to import the file."));
    return false;
  }
  if (guess.Columns.empty()) {
    ShowError(Message("TFHNFN", "The file holds no field names."));
    return false;
  }
  // The frames listed before stand for no column of this file and for no field of a file
  // with records: the new frames make a new table.
  for (TfieldF* owned : OwnedFrames()) {
    owned->OldField = -1;
    owned->CsvColumn = -1;
  }
  SourcePath.clear();
  SourceFields.clear();
  ToolButton8->setEnabled(false);
  CsvPath = path;
  CsvGuess = guess;
  TfieldF* frame = nullptr;
  for (size_t c = 0; c < guess.Columns.size(); ++c) {
    const TFieldDef& def = guess.Columns[c].Field;
    frame = NewFrame();  // brought into view once, after the last
    frame->CsvColumn = static_cast<int>(c);
    frame->Edit1->setText(CpToQ(def.Name));
    if (def.Type == TFieldType::String) frame->Edit2->setText(QString::number(def.Size));
    frame->rg1->SetItemIndex(def.Type == TFieldType::String    ? TfieldF::TypeString
                             : def.Type == TFieldType::Float   ? TfieldF::TypeFloat
                             : def.Type == TFieldType::Date    ? TfieldF::TypeDate
                             : def.Type == TFieldType::Boolean ? TfieldF::TypeBoolean
                                                               : TfieldF::TypeInteger);
  }
  ScrollIntoView(frame);
  return true;
}

void TstructEdF::ToolButton7Click() { CloseForm(); }

void TstructEdF::ToolButton8Click() { ChangeFields(); }

namespace {

bool SameFields(const std::vector<TFieldDef>& a, const std::vector<TFieldDef>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].Name != b[i].Name || a[i].Type != b[i].Type || a[i].Size != b[i].Size ||
        a[i].TypeName != b[i].TypeName)
      return false;
  return true;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code e1, e2;
  return std::filesystem::weakly_canonical(a, e1) == std::filesystem::weakly_canonical(b, e2) &&
         !e1 && !e2;
}

}  // namespace

void TstructEdF::ChangeFields() {
  if (SourcePath.empty()) return;
  const std::string path = SourcePath;
  // The data editors open on the file: each must have its changes on disk, and is read again
  // after the write, so that it knows the new fields.
  QList<TdataEdF*> editors;
  if (MainF)
    for (TMyForm* form : MainF->ChildForms())
      if (auto* editor = dynamic_cast<TdataEdF*>(form))
        if (SameFile(editor->Table().FileName(), path)) editors << editor;
  for (TdataEdF* editor : editors) {
    TTable& t = editor->Table();
    if (IsEditing(t.State()) || (t.Active() && t.ChangedSinceWrite())) {
      ShowError(Message("DFIBEIADE",
                        "The data file is being edited in a data editor; save or cancel the changes first."));
      return;
    }
  }

  TTable old;
  try {
    old.LoadFromFile(path);
    old.SetLogChanges(false);
  } catch (const TAbort&) {
    throw;
  } catch (const std::exception&) {
    ShowError(Message("FSU", "File structure unrecognized."));
    return;
  }
  if (!SameFields(old.FieldDefs(), SourceFields)) {
    ShowError(Message("TDFCSISWO",
                      "The data file's fields changed since its structure was opened; open the structure again."));
    return;
  }

  // The new fields, as Save structure makes them; a field that cannot be added stops the
  // change, since its values would go with it.
  std::vector<TNewField> fields;
  {
    TTable check;  // refuses what the table would refuse, before anything is read
    for (TfieldF* frame : Frames()) {
      if (frame->Edit1->text().isEmpty()) frame->Edit1->setText(frame->objectName());
      const QString name = TrimName(frame->Edit1->text());
      TNewField f;
      f.Def = FrameField(*frame, name, *SourceForm);
      if (frame->OldField >= 0 && frame->OldField < static_cast<int>(SourceFields.size())) {
        f.OldField = frame->OldField;
        const TFieldDef& from = SourceFields[static_cast<size_t>(f.OldField)];
        // A field whose type stays keeps what a foreign file said of it (a foreign type, which
        // the frame shows as Integer, stays when the user did not choose otherwise).
        if (from.Type == TFieldType::Other && f.Def.Type == TFieldType::Integer) {
          f.Def.Type = from.Type;
          f.Def.TypeName = from.TypeName;
        }
        if (from.Type == f.Def.Type) {
          f.Def.Required = from.Required;
          f.Def.ReadOnly = from.ReadOnly;
          f.Def.Hidden = from.Hidden;
          f.Def.LinkField = from.LinkField;
        }
      }
      try {
        check.AddFieldDef(f.Def);
      } catch (const TError&) {
        ShowError(FieldMessage(name));
        return;
      }
      fields.push_back(f);
    }
  }
  const QString failed = Message("FCBC", "Fields cannot be changed.");
  if (fields.empty()) {
    ShowError(Message("SWTFCBC", "Structure with these fields cannot be created."));
    return;
  }

  TTable out;
  out.SetTextForm(old.TextForm());  // a Unicode table stays one
  TRestructurePlan plan;
  const std::string sortingPath = SortingFilePathFor(path);
  try {
    plan = RestructureTable(old, fields, out);
    if (std::filesystem::exists(sortingPath)) {
      try {
        plan.Sortings = CheckSortings(ReadSortingRows(sortingPath), old, fields, out);
      } catch (const TError&) {
        // A sorting file that cannot be read is left as it is; the data editor says so.
      }
    }
  } catch (const TAbort&) {
    throw;
  } catch (const TError&) {
    ShowError(failed);
    return;
  }

  TRestructureReportF report(this, plan, old.RecordCount(), old.TextForm());
  if (!report.Confirmed()) return;

  try {
    KeepDataFileBackup(path);
    out.SaveToFile(path);  // a safe replace: on failure the old file stays whole
  } catch (const TError&) {
    ShowError(failed);
    return;
  }
  out.Close();
  // The frames now stand for the fields just written.
  SourceFields.clear();
  for (const TNewField& f : fields) SourceFields.push_back(f.Def);
  int at = 0;
  for (TfieldF* frame : OwnedFrames()) frame->OldField = -1;
  for (TfieldF* frame : Frames()) frame->OldField = at++;
  if (plan.SortingsRewritten()) {
    try {
      WriteSortingRenames(sortingPath, plan.Sortings);
    } catch (const TError&) {
      ShowError(Message("SFCBA", "Sorting file cannot be adjusted."));
    }
  }
  for (TdataEdF* editor : editors) Guarded([editor] { editor->RefreshFromFile(); });
}

void TstructEdF::FormClose() { FreeFrames(); }

void TstructEdF::closeEvent(QCloseEvent* event) { HandleCloseEvent(event); }

