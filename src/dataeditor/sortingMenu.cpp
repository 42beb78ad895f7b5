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

// A menu takes each new item in a time that grows with the items it holds, and so does its
// radio group: the default sortings of a table with more fields than this stand in submenus
// of this many each, named after their first and last field.
constexpr size_t MenuChunk = 1000;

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

QList<QAction*> TdataEdF::SortingItems() const {
  QList<QAction*> items;
  for (QAction* a : PopupMenu1->actions()) {
    if (QMenu* sub = a->menu())
      items += sub->actions();
    else
      items += a;
  }
  return items;
}

QAction* TdataEdF::CheckedSortingItem() const {
  for (QAction* item : SortingItems())
    if (item->isChecked()) return item;
  return nullptr;
}

void TdataEdF::FillSortingMenu() {
  // The submenus go with their items, and then their radio groups (the window owns those, so
  // that no group goes before its items).
  QList<QMenu*> submenus;
  QList<QActionGroup*> groups;
  for (QAction* a : PopupMenu1->actions()) {
    QMenu* sub = a->menu();
    if (!sub) continue;
    submenus += sub;
    if (!sub->actions().isEmpty() && sub->actions().constFirst()->actionGroup())
      groups += sub->actions().constFirst()->actionGroup();
  }
  PopupMenu1->clear();
  qDeleteAll(submenus);
  qDeleteAll(groups);
  CheckedSorting = nullptr;
  TTable sortings;  // reads the sorting file; freed without writing
  cds.SetIndexName("");
  cds.ClearIndexDefs();
  const QString noSorting = Loc("DataEditor", "NoSorting", "No sorting");
  AddSortingItem(QToCp(noSorting, cds.TextForm()), "", TIndexOptions{}, true, true);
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
  const std::vector<TFieldDef> defs = cds.FieldDefs();
  QMenu* into = PopupMenu1;
  QActionGroup* group = SortingGroup;
  for (size_t f = 0; f < defs.size(); ++f) {
    if (defs.size() > MenuChunk && f % MenuChunk == 0) {
      const TFieldDef& last = defs[std::min(defs.size(), f + MenuChunk) - 1];
      into = new QMenu(MenuText(CpToQ(defs[f].Name, cds.TextForm()) + QStringLiteral(" \u2013 ") +
                                CpToQ(last.Name, cds.TextForm())),
                       PopupMenu1);
      group = new QActionGroup(this);
      group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
      PopupMenu1->addMenu(into);
    }
    const std::string& name = defs[f].Name;
    AddSortingItem(name, name, TIndexOptions{}, false, false, name.find(';') != std::string::npos,
                   into, group);
  }
  cds.First();
}

void TdataEdF::AddSortingItem(const std::string& caption, const std::string& fields,
                              TIndexOptions options, bool apply, bool isNoSorting,
                              bool buildNow, QMenu* into, QActionGroup* group) {
  if (!into) into = PopupMenu1;
  auto* item = new QAction(MenuText(CpToQ(caption, cds.TextForm())), into);
  item->setData(QByteArray(caption.data(), static_cast<qsizetype>(caption.size())));
  item->setCheckable(true);
  item->setActionGroup(group ? group : SortingGroup);
  item->setProperty(TagProperty, isNoSorting ? 1 : 0);
  connect(item, &QAction::triggered, this, [this, item] { Guarded([&] { ApplySorting(item); }); });
  into->addAction(item);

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
    // The entries of a submenu are a radio group of their own.
    if (before && before != item) before->setChecked(false);
    item->setChecked(true);
    CheckedSorting = item;
  } catch (...) {
    // The check mark stays where it was (the menu may have moved it already).
    if (before != item) item->setChecked(false);
    if (before) before->setChecked(true);
    ShowError(Loc("Messages", "SE", "Sorting error."));
  }
}

void TdataEdF::ToolButton8Click() { PopupMenu1->popup(QCursor::pos()); }

void TdataEdF::DBGrid1TitleClick(int column) {
  const QString title = DBGrid1->ColumnTitle(column);
  for (QAction* item : SortingItems()) {
    if (SortingItemTag(item) == 0 && CpToQ(SortingItemCaption(item), cds.TextForm()) == title) {
      ApplySorting(item);
      return;
    }
  }
}
