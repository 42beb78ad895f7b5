/*
 * Turns the state of a table and its grid into the texts of a row of labels. Signals from the data
 * source and the grid go through Schedule, which folds a burst of them into one queued UpdateNow;
 * Localize and both forms of Refused call UpdateNow directly. The figures, the refusal reason and
 * the letter hint share one place in the row, and Reason together with the hidden state of
 * HintLabel decides which of them shows. A refusal is kept as an exception and not as text, so
 * ReasonFor can word it again at each update.
 */
#include "dataeditor/dataEdStatus.h"

#include <QBoxLayout>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>

#include "localization/uLocalizationForm.h"
#include "platform/codePage.h"
#include "platform/formatSettings.h"
#include "widgets/dataSource.h"
#include "widgets/dbGrid.h"
#include "widgets/qtText.h"

namespace {

const char* const Section = "StatusLine";


QString FloatText(double v) { return QString::fromLatin1(FloatToText15(v, DecimalSeparator())); }

QFrame* Separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::VLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

TDataEdStatus::TDataEdStatus(QWidget* editor, TDataSource* source, TDBGrid* grid)
    : QWidget(editor), T(*source->Table()), Grid(grid), Figures(*source->Table()) {
  setObjectName(QStringLiteral("StatusLine"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 1, 4, 1);
  auto label = [this](const char* name) {
    auto* l = new QLabel(this);
    l->setObjectName(QString::fromLatin1(name));
    // Field names and refused values go into these texts, so a value such as "<b>" must appear as
    // typed and not be taken for markup.
    l->setTextFormat(Qt::PlainText);
    return l;
  };
  FileLabel = label("FileLabel");
  RecordsLabel = label("RecordsLabel");
  SortingLabel = label("SortingLabel");
  ColumnLabel = label("ColumnLabel");
  ReasonLabel = label("ReasonLabel");
  QPalette warn = ReasonLabel->palette();
  warn.setColor(QPalette::WindowText, Qt::darkRed);
  ReasonLabel->setPalette(warn);
  ReasonLabel->hide();
  KindLabel = label("KindLabel");
  HintLabel = label("HintLabel");
  HintLabel->setPalette(warn);
  HintLabel->setWordWrap(true);  // the line grows for the while it is shown, so all of it is read
  HintLabel->hide();
  row->addWidget(FileLabel);
  row->addWidget(Separator(this));
  row->addWidget(KindLabel);
  row->addWidget(Separator(this));
  row->addWidget(RecordsLabel);
  // Kept in a field, as is the next one, because GiveHintRoom hides the separators along with the
  // labels they follow.
  CountSeparator = Separator(this);
  row->addWidget(CountSeparator);
  row->addWidget(SortingLabel);
  SortingSeparator = Separator(this);
  row->addWidget(SortingSeparator);
  // This label and the two after it take turns in the stretching part of the row; a hidden one
  // takes no room, so the one shown gets the whole width.
  row->addWidget(ColumnLabel, 1);
  row->addWidget(ReasonLabel, 1);
  row->addWidget(HintLabel, 1);
  if (editor->layout()) editor->layout()->addWidget(this);

  // The reason goes at once, while the texts wait for the queued update.
  connect(source, &TDataSource::DataChange, this, [this] {
    ClearReason();
    Schedule();
  });
  connect(source, &TDataSource::RecordChange, this, [this] { ClearReason(); });
  // No update is scheduled here, since none of the texts depends on which record is current.
  connect(source, &TDataSource::Scrolled, this, [this] {
    ClearReason();
    ClearHint();
  });
  connect(source, &TDataSource::StateChange, this, [this] {
    ClearHint();
    Schedule();
  });
  connect(grid, &TDBGrid::CurrentColumnChanged, this, [this] { Schedule(); });
  // A text the field refuses, also where the grid leaves the record (a move, Tab).
  grid->OnWriteRefused = [this](const TError& e) { Refused(e); };
  Schedule();
}

TDataEdStatus::~TDataEdStatus() {
  // The callback holds this object, so a grid that outlives the line must not keep it. Grid is
  // null when the grid was freed first.
  if (Grid) Grid->OnWriteRefused = nullptr;
}

void TDataEdStatus::Schedule() {
  // One queued call is enough however many signals come before it runs, because UpdateNow reads
  // the table as it stands then.
  if (Pending) return;
  Pending = true;
  // With this object as the context, Qt drops the call if the line is destroyed before the event
  // loop gets to it.
  QMetaObject::invokeMethod(this, [this] { UpdateNow(); }, Qt::QueuedConnection);
}

void TDataEdStatus::Localize() { UpdateNow(); }

QString TDataEdStatus::FiguresText() {
  const int column = Grid->CurrentColumn();
  const int field = column >= 0 && column < Grid->ColumnCount()
                        ? T.FieldIndex(Grid->ColumnFieldName(column))
                        : -1;
  // Told even when there is no column (-1), before the early return, so that Figures does not stay
  // on the column left behind.
  Figures.SetField(field);
  if (field < 0) return {};
  const TColumnFigures& f = Figures.Figures();
  const QString name = CpToQ(T.FieldDefs()[static_cast<size_t>(field)].Name, T.TextForm());
  // A numeric column without values takes this form too, because an average, minimum or maximum of
  // nothing has no meaning: it reads "0 non-empty".
  if (!f.Numeric || f.Count == 0)
    return Filled(Loc(Section, "Count", "%s: %s non-empty"), {name, QString::number(f.Count)});
  // The minimum and maximum are held as doubles; for an Integer column they are turned back into
  // whole numbers before they are shown.
  const auto number = [&f](double v) {
    return f.Integer ? QString::number(static_cast<int64_t>(v)) : FloatText(v);
  };
  // An Integer column has its own whole-number sum, but its average can have a fraction and goes
  // through FloatText: the values 1 and 2 give sum 3 and average 1.5 (with the user's separator).
  const QString sum = f.Integer ? QString::number(f.IntegerSum) : FloatText(f.Sum());
  return Filled(Loc(Section, "Figures", "%s: count %s, sum %s, average %s, min %s, max %s"),
                {name, QString::number(f.Count), sum, FloatText(f.Average()), number(f.Min),
                 number(f.Max)});
}

void TDataEdStatus::UpdateNow() {
  // Reset before the early return below; otherwise an update skipped while the controls are held
  // would block every later Schedule.
  Pending = false;
  if (T.ControlsDisabled()) return;  // told again when they are given back
  FileLabel->setText(QFileInfo(QFile::decodeName(QByteArray::fromStdString(T.FileName()))).fileName());
  KindLabel->setText(KindText());
  KindLabel->setVisible(T.Active());
  if (!HintLabel->isHidden()) HintLabel->setText(Hint());  // in the language in force
  if (!T.Active()) {
    RecordsLabel->clear();
    SortingLabel->clear();
    ColumnLabel->clear();
    return;
  }
  // A change of the sorting finds the figures again.
  if (T.IndexName() != ShownIndex || T.ShownVersion() != ShownChoice) {
    ShownIndex = T.IndexName();
    ShownChoice = T.ShownVersion();  // a filter changed: other records are shown
    // Has to come before FiguresText further down, which reads the figures for the label.
    Figures.Invalidate();
  }
  // The grid's row count includes the unposted insert row: 11 rows in Insert state are shown as 10
  // records.
  const int shown = T.RowCount() - (T.State() == TTableState::Insert ? 1 : 0);
  RecordsLabel->setText(Filled(Loc(Section, "Records", "%s of %s records"),
                               {QString::number(shown), QString::number(T.RecordCount())}));
  const QString sorting = T.IndexName().empty() ? Loc("DataEditor", "NoSorting", "No sorting")
                                                : CpToQ(T.IndexName(), T.TextForm());
  SortingLabel->setText(Filled(Loc(Section, "Sorting", "Sorting: %s"), {sorting}));
  ColumnLabel->setText(FiguresText());
  ColumnLabel->setToolTip(ColumnLabel->text());  // whole, where a narrow window cuts it
  if (Reason) {
    // Rethrowing is the way to reach the exception inside an exception_ptr; caught by reference it
    // keeps its real type, which ReasonFor tests.
    try {
      std::rethrow_exception(Reason);
    } catch (const std::exception& e) {
      ReasonLabel->setText(ReasonFor(e));
    } catch (...) {
      ReasonLabel->setText(Loc(Section, "NotSaved", "Not saved."));
    }
  }
  if (Reason && !HintLabel->isHidden()) {  // why a save failed comes first
    // HintTold stays set, so a hint pushed aside here does not come back later.
    HintLabel->hide();
    GiveHintRoom(false);
  }
  ReasonLabel->setVisible(Reason != nullptr);
  // The order of precedence is reason, then hint, then figures.
  ColumnLabel->setVisible(Reason == nullptr && HintLabel->isHidden());
}

QString TDataEdStatus::KindText() const {
  if (T.TextForm().IsUnicode()) return Loc(Section, "UnicodeTable", "Unicode (UTF-8)");
  return Filled(Loc(Section, "CodePageTable", "Code page %s"), {QString::number(AnsiCodePage().Number())});
}

QString TDataEdStatus::Hint() const {
  return Filled(Loc(Section, "LetterRefused",
                    "This table holds only the letters of its code page (%s). To type any letter, "
                    "convert it with \"Convert to Unicode\" on the tool bar."),
                {QString::number(AnsiCodePage().Number())});
}

void TDataEdStatus::LetterRefused() {
  // A Unicode table returns before HintTold is set, so the single showing is not used up.
  if (HintTold || T.TextForm().IsUnicode()) return;
  HintTold = true;
  HintLabel->setText(Hint());
  HintLabel->setToolTip(HintLabel->text());
  HintLabel->show();
  ColumnLabel->hide();
  // Only the label is hidden. Reason is kept, and ClearHint shows it again if it still stands.
  ReasonLabel->hide();
  GiveHintRoom(true);
}

void TDataEdStatus::GiveHintRoom(bool on) {
  // The count and the sorting make way for the hint while it shows: it is read whole.
  for (QWidget* w : {static_cast<QWidget*>(RecordsLabel), static_cast<QWidget*>(CountSeparator),
                     static_cast<QWidget*>(SortingLabel), static_cast<QWidget*>(SortingSeparator)})
    w->setVisible(!on);
}

void TDataEdStatus::ClearHint() {
  // isHidden tells whether the label itself was hidden, also while the window is not on screen;
  // isVisible would be false then even for a hint that is due.
  if (HintLabel->isHidden()) return;
  HintLabel->hide();
  GiveHintRoom(false);
  ReasonLabel->setVisible(Reason != nullptr);
  ColumnLabel->setVisible(Reason == nullptr);
}


void TDataEdStatus::Refused(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const TAbort&) {
    // An abort carries no explanation of its own, so it must not replace a reason that names the
    // field. With no reason yet it is stored and ends up as "Not saved."
    if (!Reason) Reason = failure;  // a silent abort with no reason told: "not saved"
  } catch (...) {
    Reason = failure;
  }
  UpdateNow();
}

// make_exception_ptr copies by the static type of its argument. Each known type is therefore cast
// first; a copy made through the base would lose the field, value or sorting name that ReasonFor
// needs.
void TDataEdStatus::Refused(const std::exception& failure) {
  // Kept as its own type, so that the reason is found again in another language.
  if (const auto* e = dynamic_cast<const TBadValueError*>(&failure))
    Reason = std::make_exception_ptr(*e);
  else if (const auto* r = dynamic_cast<const TRequiredError*>(&failure))
    Reason = std::make_exception_ptr(*r);
  else if (const auto* k = dynamic_cast<const TKeyViolation*>(&failure))
    Reason = std::make_exception_ptr(*k);
  else if (dynamic_cast<const TIoError*>(&failure))
    Reason = std::make_exception_ptr(TIoError(failure.what()));
  else
    Reason = std::make_exception_ptr(TError(failure.what()));
  UpdateNow();
}

void TDataEdStatus::ClearReason() {
  if (!Reason) return;
  Reason = nullptr;
  ReasonLabel->clear();
  ReasonLabel->hide();
  // The figures return to their place unless the hint is occupying it.
  ColumnLabel->setVisible(HintLabel->isHidden());
}

QString TDataEdStatus::ReasonFor(const std::exception& failure) const {
  // A field number outside the table gives an empty name, so the message is still made.
  const auto fieldName = [this](int field) {
    return field >= 0 && field < T.FieldCount() ? CpToQ(T.FieldDefs()[static_cast<size_t>(field)].Name, T.TextForm())
                                                : QString();
  };
  if (const auto* e = dynamic_cast<const TBadValueError*>(&failure)) {
    // A field number outside the table counts as Integer: field 7 of a table with 5 fields gives
    // the integer message with an empty name.
    const TFieldType type = e->Field >= 0 && e->Field < T.FieldCount()
                                ? T.FieldDefs()[static_cast<size_t>(e->Field)].Type
                                : TFieldType::Integer;
    if (type == TFieldType::Date)
      return Filled(Loc(Section, "NotDate", "Not saved: %s: \"%s\" is not a valid date."),
                    {fieldName(e->Field), CpToQ(e->Value, T.TextForm())});
    if (type == TFieldType::Boolean)
      return Filled(Loc(Section, "NotBoolean", "Not saved: %s: \"%s\" is not yes or no."),
                    {fieldName(e->Field), CpToQ(e->Value, T.TextForm())});
    const bool isFloat = type == TFieldType::Float;
    return isFloat ? Filled(Loc(Section, "NotFloat",
                                "Not saved: %s: \"%s\" is not a valid floating point value."),
                            {fieldName(e->Field), CpToQ(e->Value, T.TextForm())})
                   : Filled(Loc(Section, "NotInteger",
                                "Not saved: %s: \"%s\" is not a valid integer value."),
                            {fieldName(e->Field), CpToQ(e->Value, T.TextForm())});
  }
  if (const auto* r = dynamic_cast<const TRequiredError*>(&failure))
    return Filled(Loc(Section, "Required", "Not saved: %s needs a value."), {fieldName(r->Field)});
  if (const auto* k = dynamic_cast<const TKeyViolation*>(&failure)) {
    QStringList fields;
    // The field list is split at semicolons and joined with commas, "Name;City" becoming "Name,
    // City". If the sorting is no longer defined the list stays empty and the message still names
    // the sorting.
    if (const TIndexDef* def = T.FindIndexDef(k->IndexName))
      for (const QString& f : CpToQ(def->Fields, T.TextForm()).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        fields << f;
    return Filled(Loc(Section, "KeyTaken",
                      "Not saved: the value of %s is in the unique sorting \"%s\" already."),
                  {fields.join(QStringLiteral(", ")), CpToQ(k->IndexName, T.TextForm())});
  }
  if (dynamic_cast<const TIoError*>(&failure))
    return Loc(Section, "NotWritten", "The record was saved, but the data file cannot be written.");
  return Loc(Section, "NotSaved", "Not saved.");
}

QString TDataEdStatus::FileText() const { return FileLabel->text(); }
QString TDataEdStatus::RecordsText() const { return RecordsLabel->text(); }
QString TDataEdStatus::SortingText() const { return SortingLabel->text(); }
// While a reason or the hint is shown the label keeps its text but is hidden, so the text is given
// only when it can be seen; the next two do the same.
QString TDataEdStatus::ColumnText() const { return ColumnLabel->isHidden() ? QString() : ColumnLabel->text(); }
QString TDataEdStatus::HintText() const { return HintLabel->isHidden() ? QString() : HintLabel->text(); }
QString TDataEdStatus::ReasonText() const { return ReasonLabel->isHidden() ? QString() : ReasonLabel->text(); }
