// The data editor's sorting menu: "No sorting", the stored sortings of the data file's sorting
// file and one default sorting per field; each entry is an index definition of the table.
#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QMenu>
#include <QToolButton>

#include "app/globalUi.h"
#include "dataeditor/dataEd.h"
#include "sortings/sortingFile.h"
#include "widgets/dbGrid.h"
#include "widgets/qtText.h"

namespace {

const char* const TagProperty = "tag";

// The caption as the menu shows it: "&" would otherwise mark an accelerator letter.
QString MenuText(QString caption) { return caption.replace(QLatin1Char('&'), QStringLiteral("&&")); }

int RequiredField(const TTable& table, const char* name) {
  const int f = table.FieldIndex(name);
  if (f < 0) throw TError(std::string("Field '") + name + "' not found");
  return f;
}

}  // namespace

std::string TdataEdF::SortingItemCaption(const QAction* item) {
  const QByteArray bytes = item->data().toByteArray();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

int TdataEdF::SortingItemTag(const QAction* item) { return item->property(TagProperty).toInt(); }

QAction* TdataEdF::CheckedSortingItem() const {
  for (QAction* item : PopupMenu1->actions())
    if (item->isChecked()) return item;
  return nullptr;
}

void TdataEdF::FillSortingMenu() {
  PopupMenu1->clear();
  CheckedSorting = nullptr;
  TTable sortings;  // reads the sorting file; freed without writing
  cds.SetIndexName("");
  cds.ClearIndexDefs();
  const QString noSorting = Loc("DataEditor", "NoSorting", "No sorting");
  AddSortingItem(QToCp(noSorting), "", TIndexOptions{}, true, true);
  // Shown with every letter of the language, also those the code page lacks; the code page
  // form is what Refresh compares.
  PopupMenu1->actions().constFirst()->setText(MenuText(noSorting));

  bool firstStored = true;
  try {
    sortings.SetFileName(SortingFilePathFor(cds.FileName()));
    sortings.Open();
    sortings.SetLogChanges(false);
    const int name = RequiredField(sortings, SortingNameField);
    const int type = RequiredField(sortings, SortingTypeField);
    const int fields = RequiredField(sortings, SortingFieldsField);
    const int order = RequiredField(sortings, SortingOrderField);
    for (sortings.First(); !sortings.Eof(); sortings.Next()) {
      const std::string fieldsText = sortings.AsString(fields);
      if (!SortingRowDefinesIndex(fieldsText)) continue;
      const std::string caption =
          std::to_string(sortings.AsInteger(order)) + " - " + sortings.AsString(name);
      AddSortingItem(caption, SortingIndexFields(fieldsText),
                     SortingIndexOptions(sortings.AsInteger(type)), firstStored, false);
      firstStored = false;
    }
  } catch (...) {
    // A missing or unreadable sorting file, or a sorting the table cannot build, ends the
    // stored sortings here without a word: the entries made so far stay.
  }
  sortings.Close();

  // A default sorting is built when it is first put in force: one field, ascending, not unique,
  // so nothing but a ";" in the field's name (which splits the field list) can make it fail,
  // and only such a one is built now. Building one per field here would make opening a large
  // file several times slower than reading it.
  for (const TFieldDef& def : std::vector<TFieldDef>(cds.FieldDefs()))
    AddSortingItem(def.Name, def.Name, TIndexOptions{}, false, false,
                   def.Name.find(';') != std::string::npos);
  cds.First();
}

void TdataEdF::AddSortingItem(const std::string& caption, const std::string& fields,
                              TIndexOptions options, bool apply, bool isNoSorting,
                              bool buildNow) {
  auto* item = new QAction(MenuText(CpToQ(caption)), PopupMenu1);
  item->setData(QByteArray(caption.data(), static_cast<qsizetype>(caption.size())));
  item->setCheckable(true);
  item->setActionGroup(SortingGroup);
  item->setProperty(TagProperty, isNoSorting ? 1 : 0);
  connect(item, &QAction::triggered, this, [this, item] { Guarded([&] { ApplySorting(item); }); });
  PopupMenu1->addAction(item);

  const std::string indexName = isNoSorting ? std::string() : caption;
  cds.AddIndexDef(indexName, fields, options);
  // Built at once, so that a sorting the table cannot build fails here and not when picked
  // (and a unique one refuses duplicates whichever sorting is in force).
  if (buildNow) {
    const std::string inForce = cds.IndexName();
    cds.SetIndexName(indexName);
    cds.SetIndexName(inForce);
  }
  if (apply) ApplySorting(item);
}

void TdataEdF::ApplySorting(QObject* sender) {
  auto* item = qobject_cast<QAction*>(sender);
  if (!item) return;
  const QPointer<QAction> before = CheckedSorting;
  try {
    DBGrid1->EndCellEdit();
    const bool noSorting = SortingItemTag(item) == 1;
    // Ends an edit in progress (posting a changed record) and keeps the current record.
    cds.SetIndexName(noSorting ? std::string() : SortingItemCaption(item));
    const TIndexDef* def = cds.FindIndexDef(cds.IndexName());
    if (!def && !cds.IndexName().empty()) throw TError("Index not found");
    const std::string fieldSet = ";" + (def ? def->Fields : std::string()) + ";";

    QuickSearchColumn = -1;
    QuickSearchText.clear();
    UpdateQuickSearch();
    ToolButton10->setEnabled(false);
    const QColor windowText = DBGrid1->palette().color(QPalette::WindowText);
    for (int i = 0; i < DBGrid1->ColumnCount(); ++i) {
      if (fieldSet.find(";" + DBGrid1->ColumnFieldName(i) + ";") != std::string::npos) {
        DBGrid1->SetColumnTitleColor(i, Qt::red);
        if (QuickSearchColumn == -1) {
          ToolButton10->setEnabled(true);
          QuickSearchColumn = i;
        }
      } else {
        DBGrid1->SetColumnTitleColor(i, windowText);
      }
    }
    item->setChecked(true);
    CheckedSorting = item;
  } catch (...) {
    // The check mark stays where it was (the menu may have moved it already).
    if (before)
      before->setChecked(true);
    else
      item->setChecked(false);
    ShowError(Loc("Messages", "SE", "Sorting error."));
  }
}

void TdataEdF::ToolButton8Click() { PopupMenu1->popup(QCursor::pos()); }

void TdataEdF::DBGrid1TitleClick(int column) {
  const QString title = DBGrid1->ColumnTitle(column);
  for (QAction* item : PopupMenu1->actions()) {
    if (SortingItemTag(item) == 0 && CpToQ(SortingItemCaption(item)) == title) {
      ApplySorting(item);
      return;
    }
  }
}
