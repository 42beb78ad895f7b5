/*
 * Turns the outcome of a CSV import into text for the user. The constructor takes over the result
 * and builds a summary label, a three-column list and a close button, then calls Localize, which
 * writes all the text from the stored result. Since nothing is worked out beforehand, calling
 * Localize again is enough to show the same result in another language. ReasonText words a single
 * failure and needs no window, and CsvReadFailureText covers the case where the file could not be
 * read.
 */
#include "dataeditor/importReport.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "widgets/dialogs.h"
#include "widgets/qtText.h"

namespace {

const char* const Section = "ImportReport";


QString Number(int64_t n) { return QString::number(n); }

}  // namespace

QString CsvReadFailureText(const TIoError& error) {
  // The pointer form of the cast gives null for any other error type, which then falls through to
  // the general message.
  if (dynamic_cast<const TNotAFileError*>(&error))
    return Loc("Messages", "TIAPOADNAF", "This is a pipe or a device, not a file; it cannot be imported.");
  return Loc("Messages", "FCBR", "File cannot be read.");
}

// The result is moved into the dialog, but the form is kept by reference, so it must outlive the
// window: Localize reads it for the field names.
TImportReportF::TImportReportF(QWidget* owner, TCsvImportResult result, const TTextForm& form)
    : QDialog(owner), TMyForm(this), Result(std::move(result)), Form(form) {
  setObjectName(QStringLiteral("importReportF"));
  setModal(true);
  resize(780, 380);
  auto* layout = new QVBoxLayout(this);
  Label1 = new QLabel(this);
  Label1->setWordWrap(true);
  // The summary quotes column names from the result; as plain text, markup in such a name is shown
  // literally.
  Label1->setTextFormat(Qt::PlainText);
  layout->addWidget(Label1);
  ListView1 = new QTreeWidget(this);
  ListView1->setRootIsDecorated(false);
  ListView1->setColumnCount(3);
  ListView1->setAlternatingRowColors(true);
  ListView1->setVisible(!Result.Failures.empty());
  layout->addWidget(ListView1, 1);
  // With the list hidden, the stretch takes up the free height, so the label stays at the top and
  // the button at the bottom.
  if (Result.Failures.empty()) layout->addStretch(1);
  Button1 = new QPushButton(this);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(Button1);
  layout->addLayout(row);
  // Must come after all the widgets are made, because it writes into each of them.
  Localize();
  ListView1->header()->resizeSection(0, 60);
  ListView1->header()->resizeSection(1, 160);
}

QString TImportReportF::ReasonText(const TCsvFailure& f) {
  // Both arguments are converted for every reason, though most texts use only the first or none.
  // Columns uses both: "5" and "3" read "5 columns instead of 3".
  const QStringList args = {QString::fromStdString(f.Args[0]), QString::fromStdString(f.Args[1])};
  switch (f.Reason) {
    case TCsvReason::Columns:
      return Filled(Loc(Section, "ReasonColumns", "%s columns instead of %s"), args);
    case TCsvReason::Integer:
      return Filled(Loc(Section, "ReasonInteger", "\"%s\" is not a valid integer value"), args);
    case TCsvReason::Float:
      return Filled(Loc(Section, "ReasonFloat", "\"%s\" is not a valid floating point value"), args);
    case TCsvReason::Date:
      return Filled(Loc(Section, "ReasonDate", "\"%s\" is not a valid date"), args);
    case TCsvReason::Boolean:
      return Filled(Loc(Section, "ReasonBoolean", "\"%s\" is not yes or no"), args);
    case TCsvReason::TooLong:
      return Filled(Loc(Section, "ReasonTooLong", "longer than %s characters"), args);
    case TCsvReason::Letter:
      return Filled(Loc(Section, "ReasonLetter", "\"%s\" cannot be stored in the data file's character set"), args);
    case TCsvReason::Required:
      return Loc(Section, "ReasonRequired", "a value is required");
    case TCsvReason::DuplicateKey:
      return Filled(Loc(Section, "ReasonDuplicateKey", "the key is in the unique sorting \"%s\" already"), args);
    case TCsvReason::Quotes:
      return Loc(Section, "ReasonQuotes", "quotes do not match; the rest of the file was not read");
    case TCsvReason::Utf16:
      return Loc(Section, "ReasonUtf16", "the file is UTF-16 text; save it as CSV in UTF-8");
    case TCsvReason::Wide:
      return Filled(Loc(Section, "ReasonWide", "more than %s columns; the rest of the file was not read"), args);
    case TCsvReason::DuplicateColumn:
      return Filled(Loc(Section, "ReasonDuplicateColumn", "a second column for the field: \"%s\""), args);
    case TCsvReason::Encoding:
      return Loc("ImportDialog", "ReasonEncoding", "not UTF-8 text; choose the file's encoding");
    case TCsvReason::RepeatedKey:
      return Filled(Loc("ImportDialog", "ReasonRepeatedKey", "an earlier line of the file has the same key in the unique sorting \"%s\""), args);
  }
  // Reached only by a value that none of the cases names; the reason is then empty.
  return {};
}

void TImportReportF::Localize() {
  setWindowTitle(Loc(Section, "WindowCaption", "Import"));
  QStringList summary;
  if (Result.FailureCount > 0) {
    summary << Filled(Loc(Section, "NothingImported",
                          "Nothing was imported. Lines that cannot be imported: %s."),
                      {Number(Result.FailureCount)});
    // The count may exceed the stored failures: with 250 counted and 100 stored, the summary gives
    // 250 and adds that the first 100 are listed.
    if (Result.FailureCount > static_cast<int64_t>(Result.Failures.size()))
      summary << Filled(Loc(Section, "FirstListed", "The first %s are listed."),
                        {Number(static_cast<int64_t>(Result.Failures.size()))});
  } else {
    summary << Filled(Loc(Section, "Imported", "Records imported: %s."), {Number(Result.Records)});
    if (!Result.Replaced.empty())
      summary << Filled(Loc("ImportDialog", "Replaced", "Stored records replaced: %s."),
                        {Number(static_cast<int64_t>(Result.Replaced.size()))});
    if (Result.SkippedRecords > 0)
      summary << Filled(Loc("ImportDialog", "LeftOut", "Records left out because their key was taken: %s."),
                        {Number(Result.SkippedRecords)});
  }
  // Stands outside the branch above, so skipped columns are named whether or not the import
  // succeeded.
  if (!Result.SkippedColumns.empty()) {
    QStringList names;
    for (const std::string& name : Result.SkippedColumns)
      names << QStringLiteral("\"%1\"").arg(QString::fromStdString(name));
    summary << Filled(Loc(Section, "Skipped", "Columns that the table does not have were skipped: %s."),
                      {names.join(QStringLiteral(", "))});
  }
  Label1->setText(summary.join(QLatin1Char(' ')));
  ListView1->setHeaderLabels({Loc(Section, "Line", "Line"), Loc(Section, "Field", "Field"),
                              Loc(Section, "Reason", "Reason")});
  // Deletes the rows of an earlier call; without it each further call would list every failure
  // again.
  ListView1->clear();
  for (const TCsvFailure& f : Result.Failures) {
    auto* item = new QTreeWidgetItem(ListView1);
    item->setText(0, Number(f.Line));
    item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    // The field name is converted through the table's form, unlike the reason's arguments, which
    // are read as UTF-8.
    item->setText(1, CpToQ(f.Field, Form));
    item->setText(2, ReasonText(f));
  }
  Button1->setText(Loc(Section, "Close", "&Close"));
}

QString TImportReportF::Summary() const { return Label1->text(); }

void TImportReportF::ShowModalReport() { Dialogs().ExecModal(*this); }
