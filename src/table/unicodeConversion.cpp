/*
 * Rebuilds code-page tables as Unicode tables in memory, and touches the disk only once every
 * rebuild has succeeded. The data file and the sorting file are judged separately, so a sorting
 * file can still be converted when the data file is Unicode already. The loaded data table is kept
 * to the end, because it is what puts the data file back when the sorting file cannot be saved.
 */
#include "table/unicodeConversion.h"

#include "platform/backupFile.h"
#include "platform/errors.h"
#include "platform/safeFile.h"
#include "table/memTable.h"

namespace {

// Makes to a Unicode table holding what the code-page table from holds, in its stored order.
void ConvertTable(TTable& from, TTable& to) {
  const TTextForm& cp = from.TextForm();
  to.SetTextForm(TTextForm::Unicode());
  for (const TFieldDef& def : from.FieldDefs()) {
    TFieldDef converted = def;
    converted.Name = cp.ToUtf8(def.Name);
    to.AddFieldDef(converted);
  }
  to.CreateDataSet();
  to.SetLogChanges(false);
  const std::vector<TFieldDef>& fields = from.FieldDefs();
  // One buffer serves all rows, so each slot is cleared before use; otherwise a null field would
  // still carry the previous row's value.
  TRecordValues values(fields.size());
  to.BeginAppend();
  from.ForEachRow([&](const TRowView& row) {
    for (size_t f = 0; f < fields.size(); ++f) {
      const int i = static_cast<int>(f);
      TRecordValue& v = values[f];
      v.Null = row.IsNull(i);
      v.I = 0;
      v.F = 0;
      v.S.clear();
      if (v.Null) continue;
      switch (fields[f].Type) {
        case TFieldType::Float: v.F = row.Float(i); break;
        case TFieldType::String:
        case TFieldType::Other: v.S = cp.ToUtf8(row.Text(i)); break;
        default: v.I = row.Integer(i); break;
      }
    }
    to.AppendValues(values);
    return true;
  });
  to.CommitAppend();
}

}  // namespace

TUnicodeConversionResult ConvertToUnicode(const std::string& dataPath, const std::string& sortingPath,
                                          const std::string& backupDir, int backupKeep) {
  TUnicodeConversionResult result;
  TTable data;
  data.LoadFromFile(dataPath);
  TTable sorting;
  if (!sortingPath.empty() && FileExists(sortingPath)) {
    try {
      sorting.LoadFromFile(sortingPath);
      // Converted is only the plan at this point: the rebuild and the save come below, and a
      // failure there throws, so no result is returned.
      result.SortingFile = sorting.TextForm().IsUnicode() ? TSortingConversion::AlreadyUnicode : TSortingConversion::Converted;
    } catch (const TError&) {
      result.SortingFile = TSortingConversion::Unreadable;
    }
  }
  result.AlreadyUnicode = data.TextForm().IsUnicode();

  // Everything converted in memory first: a refused name changes no file.
  TTable newData, newSorting;
  if (!result.AlreadyUnicode) ConvertTable(data, newData);
  if (result.SortingFile == TSortingConversion::Converted) ConvertTable(sorting, newSorting);
  // Counts the data file's records only: 0 when just the sorting file is converted.
  result.Records = result.AlreadyUnicode ? 0 : newData.RecordCount();

  if (!result.AlreadyUnicode) {
    // The backup must come before the save, while dataPath still holds the old bytes.
    result.BackupPath = KeepBackup(dataPath, backupDir, backupKeep);
    newData.SaveToFile(dataPath);
  }
  if (result.SortingFile == TSortingConversion::Converted) {
    try {
      newSorting.SaveToFile(sortingPath);
    } catch (...) {
      // The sorting file names the fields in the code page: the data file goes back to it.
      if (!result.AlreadyUnicode) data.SaveToFile(dataPath);
      throw;
    }
  }
  return result;
}
