// The batch append of values given in place, and the walks over the rows that read records
// where they stand (one by one, or their text made in rounds on a few threads): the import and
// the export of many records, without a string per value.
#include "platform/sideBySide.h"
#include "table/tableImpl.h"
#include "table/textRounds.h"

void TTable::AppendViews(const std::vector<TValueView>& values) {
  if (!d->Appending) throw TError("No append is in progress");
  if (values.size() != d->Fields.size())
    throw TError("A record needs " + std::to_string(d->Fields.size()) + " values, not " +
                 std::to_string(values.size()));
  for (size_t f = 0; f < d->Fields.size(); ++f)
    if (d->Fields[f].Required && values[f].Null)
      throw TError("Field " + Quoted(d->Fields[f].Name) + " must have a value");
  for (size_t f = 0; f < d->Fields.size(); ++f) {
    d->CheckDateValue(f, values[f].Null, values[f].I);
    d->CheckTextValue(f, values[f].Null, values[f].S);
  }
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

void TTable::ForEachPostedRow(const std::function<bool(const TRowView&)>& visit) const {
  d->CheckActive();
  TRowView row;
  row.Slot = d->Layout.Slot.data();
  for (const uint32_t id : d->Rows()) {
    row.Block = d->Recs[id];
    if (!visit(row)) break;
  }
}

void TTable::ForEachPostedRowInParts(
    size_t parts, const std::function<void(size_t part, const TRowView&)>& visit) const {
  d->CheckActive();
  const TIdSequence& rows = d->Rows();
  const size_t n = rows.size();
  parts = std::max<size_t>(1, std::min(parts, n));
  const uint32_t* const slots = d->Layout.Slot.data();
  const std::exception_ptr failure = RunSideBySide(parts, [&](size_t k) {
    const size_t from = n * k / parts, to = n * (k + 1) / parts;
    TRowView row;
    row.Slot = slots;
    auto it = rows.IteratorAt(from);
    for (size_t i = from; i < to; ++i, ++it) {
      row.Block = d->Recs[*it];
      visit(k, row);
    }
  });
  if (failure) std::rethrow_exception(failure);
}

void TRowText::Grow(size_t n) {
  const size_t capacity = std::max(Capacity * 2, Used + n);
  std::unique_ptr<char[]> bytes(new char[capacity]);
  if (Used > 0) std::memcpy(bytes.get(), Bytes.get(), Used);
  Bytes = std::move(bytes);
  Capacity = capacity;
}

void TTable::ForEachRowText(const std::function<void(const TRowView&, TRowText&)>& make,
                            const std::function<void(const TRowText&)>& emit, unsigned maxThreads) {
  d->CheckActive();
  CheckBrowseMode();
  const uint32_t* const slots = d->Layout.Slot.data();
  TTextRounds rounds;
  rounds.Make = [&](uint32_t id, TRowText& text) {
    TRowView row;
    row.Slot = slots;
    row.Block = d->Recs[id];
    make(row, text);
  };
  rounds.Ahead = [this](const uint32_t* ids, size_t count) { d->FetchRecords(ids, count); };
  rounds.AheadRun = TImpl::FetchRun;
  rounds.Emit = [&](const uint32_t*, size_t, const TRowText& text) { emit(text); };
  rounds.MaxThreads = maxThreads;
  rounds.Run(d->Rows());
}
