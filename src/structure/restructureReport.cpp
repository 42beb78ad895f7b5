/*
 * Presents a finished restructure plan for a yes or no answer; the dialog itself neither computes
 * the changes nor writes any data. The constructor builds the widgets and hides a list that would
 * have no rows, then Localize fills in the texts and rows from the plan. In the structure editor,
 * ChangeFields creates the dialog once RestructureTable has filled the plan, and goes on to the
 * backup and the save only if Confirmed returns true.
 */
#include "structure/restructureReport.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "sortings/sortingFile.h"
#include "widgets/dialogs.h"
#include "widgets/qtText.h"

namespace {

const char* const Section = "RestructureReport";


QString Number(int64_t n) { return QString::number(n); }

}  // namespace

// Plan and Form are kept as references, so the caller's objects must outlive the dialog; Records
// is a copy.
TRestructureReportF::TRestructureReportF(QWidget* owner, const TRestructurePlan& plan,
                                         int64_t records, const TTextForm& form)
    : QDialog(owner), TMyForm(this), Plan(plan), Form(form), Records(records) {
  setObjectName(QStringLiteral("restructureReportF"));
  setModal(true);
  resize(780, 440);
  auto* layout = new QVBoxLayout(this);
  Label1 = new QLabel(this);
  Label1->setWordWrap(true);
  // Plain text keeps a translated string from being read as markup.
  Label1->setTextFormat(Qt::PlainText);
  layout->addWidget(Label1);
  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setRootIsDecorated(false);
  ListView1->setColumnCount(4);
  ListView1->setAlternatingRowColors(true);
  // Removed fields share the first list with the changed values, so one removed field is enough to
  // show it even when Changes is empty.
  const bool values = !Plan.Changes.empty() || !Plan.Removed.empty();
  ListView1->setVisible(values);
  layout->addWidget(ListView1, 3);
  Label2 = new QLabel(this);
  Label2->setVisible(!Plan.Sortings.empty());
  layout->addWidget(Label2);
  ListView2 = new QTreeWidget(this);
  ListView2->setObjectName(QStringLiteral("ListView2"));
  ListView2->setRootIsDecorated(false);
  ListView2->setColumnCount(2);
  ListView2->setAlternatingRowColors(true);
  ListView2->setVisible(!Plan.Sortings.empty());
  layout->addWidget(ListView2, 1);
  // With both lists hidden, this stretch takes the spare height and keeps the buttons at the
  // bottom.
  if (!values && Plan.Sortings.empty()) layout->addStretch(1);
  Button1 = new QPushButton(this);
  Button1->setObjectName(QStringLiteral("Button1"));
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  Button2 = new QPushButton(this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setDefault(true);  // Enter does not write by mistake
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(Button1);
  row->addWidget(Button2);
  layout->addLayout(row);
  // Localize uses both labels, both lists and both buttons without null checks, so it must come
  // after they are created.
  Localize();
  ListView1->header()->resizeSection(0, 70);
  ListView1->header()->resizeSection(1, 150);
  ListView1->header()->resizeSection(2, 240);
  ListView2->header()->resizeSection(0, 220);
}

// Rebuilds the rows from Plan as well as the captions; each list is cleared first, so a repeated
// call does not double them.
void TRestructureReportF::Localize() {
  setWindowTitle(Loc(Section, "WindowCaption", "Change fields"));
  QStringList summary;
  summary << Filled(Loc(Section, "Records", "Records carried over: %s."), {Number(Records)});
  // A removed field rules out the reassuring sentence even when both counts are 0.
  if (Plan.LostCount == 0 && Plan.ChangedCount == 0 && Plan.Removed.empty()) {
    summary << Loc(Section, "NothingLost", "No value will be lost or changed.");
  } else {
    summary << Filled(Loc(Section, "Counts", "Values lost: %s. Values changed: %s."),
                      {Number(static_cast<int64_t>(Plan.LostCount)),
                       Number(static_cast<int64_t>(Plan.ChangedCount))});
    // Changes can hold fewer entries than the counts add up to. With 7 lost, 5 changed and 10
    // entries, 12 > 10 adds "The first 10 are listed."; with 12 entries nothing is added.
    if (Plan.LostCount + Plan.ChangedCount > Plan.Changes.size())
      summary << Filled(Loc(Section, "FirstListed", "The first %s are listed."),
                        {Number(static_cast<int64_t>(Plan.Changes.size()))});
  }
  summary << Loc(Section, "Backup", "A backup of the file is kept before it is written.");
  Label1->setText(summary.join(QLatin1Char(' ')));
  ListView1->setHeaderLabels({Loc(Section, "Record", "Record"), Loc(Section, "Field", "Field"),
                              Loc(Section, "OldValue", "Old value"),
                              Loc(Section, "NewValue", "New value")});
  ListView1->clear();
  const QString lost = Loc(Section, "Lost", "(lost)");
  // A removed field gets one row with its value count, placed above the single-value rows.
  for (const TRemovedField& r : Plan.Removed) {
    auto* item = new QTreeWidgetItem(ListView1);
    item->setText(0, Loc(Section, "AllRecords", "all"));
    item->setText(1, CpToQ(r.Name, Form));
    item->setText(2, Filled(Loc(Section, "RemovedValues", "%s values"), {Number(r.Values)}));
    item->setText(3, Loc(Section, "Removed", "(field removed)"));
  }
  for (const TValueChange& c : Plan.Changes) {
    auto* item = new QTreeWidgetItem(ListView1);
    item->setText(0, Number(c.Record));
    item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(1, CpToQ(c.Field, Form));
    item->setText(2, CpToQ(c.OldText, Form));
    // For a lost value the marker replaces NewText, which is not shown.
    item->setText(3, c.Lost ? lost : CpToQ(c.NewText, Form));
  }
  Label2->setText(Loc(Section, "SortingsTouched", "Sortings:"));
  ListView2->setHeaderLabels({Loc(Section, "Sorting", "Sorting"), Loc(Section, "Effect", "What happens")});
  ListView2->clear();
  for (const TSortingChange& s : Plan.Sortings) {
    auto* item = new QTreeWidgetItem(ListView2);
    // The name is inserted last, so a "%1" inside it is not taken for a placeholder.
    item->setText(0, QStringLiteral("%1 - %2").arg(s.Row.Order).arg(CpToQ(s.Row.Name, Form)));
    switch (s.Kind) {
      // The only kind here that leaves the sorting in use, under the field names in NewFields.
      case TSortingChange::Renamed:
        item->setText(1, Filled(Loc(Section, "SortingRenamed", "its fields become %s"),
                                {CpToQ(SortingIndexFields(s.NewFields), Form)}));
        break;
      case TSortingChange::FieldGone:
        item->setText(1, Filled(Loc(Section, "SortingFieldGone",
                                    "no longer applies: the field \"%s\" is removed"),
                                {CpToQ(s.Field, Form)}));
        break;
      case TSortingChange::Duplicates:
        item->setText(1, Loc(Section, "SortingDuplicates",
                             "no longer applies: records would repeat its unique key"));
        break;
    }
  }
  Button1->setText(Loc(Section, "Change", "Chan&ge fields"));
  Button2->setText(Loc(Section, "Cancel", "Cancel"));
}

QString TRestructureReportF::Summary() const { return Label1->text(); }

// Any result but Accepted, such as Cancel or Escape, gives false.
bool TRestructureReportF::Confirmed() { return Dialogs().ExecModal(*this) == QDialog::Accepted; }
