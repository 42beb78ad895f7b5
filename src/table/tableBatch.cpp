// The batch append of values given in place, and the walk over the rows that reads records
// where they stand: the import and the export of many records, without a string per value.
#include "table/tableImpl.h"

void TTable::AppendViews(const std::vector<TValueView>& values) {
  if (!d->Appending) throw TError("No append is in progress");
  if (values.size() != d->Fields.size())
    throw TError("A record needs " + std::to_string(d->Fields.size()) + " values, not " +
                 std::to_string(values.size()));
  for (size_t f = 0; f < d->Fields.size(); ++f)
    if (d->Fields[f].Required && values[f].Null)
      throw TError("Field " + Quoted(d->Fields[f].Name) + " must have a value");
  d->PendingOffsets.push_back(d->PendingBytes.size());
  d->EncodeViews(values, d->PendingBytes);
}

void TTable::ReserveAppend(size_t records, size_t bytes) {
  if (!d->Appending) throw TError("No append is in progress");
  d->PendingOffsets.reserve(records);
  d->PendingBytes.reserve(bytes);
}

size_t TTable::PendingBytes() const { return d->PendingBytes.size(); }

void TTable::ForEachRow(const std::function<bool(const TRowView&)>& visit) {
  d->CheckActive();
  CheckBrowseMode();
  TRowView row;
  row.Slot = d->Layout.Slot.data();
  for (const uint32_t id : d->Rows()) {
    row.Block = d->Recs[id];
    if (!visit(row)) break;
  }
}
