// The batch append of values given in place, and the walks over the rows that read records
// where they stand (one by one, or their text made in rounds on a few threads): the import and
// the export of many records, without a string per value.
#include "platform/sideBySide.h"
#include "table/tableImpl.h"
#include "table/textRounds.h"

// Collects new records as encoded blocks that the table does not see until the batch is committed,
// and walks the rows by pointing a view at each record's block. One routine checks and encodes a
// record for both the table's own pending set and each part's set. A part's records join the batch
// only when the part is taken, and only their pointers move then. Walks that are not const first
// post or cancel an open edit; the const ones leave it alone and read the stored blocks.
void TTable::TImpl::AppendTo(TAppendBlocks& blocks, const std::vector<TValueView>& values) const {
  // Comes first, as the loops below index values by field number.
  if (values.size() != Fields.size())
    throw TError("A record needs " + std::to_string(Fields.size()) + " values, not " +
                 std::to_string(values.size()));
  for (size_t f = 0; f < Fields.size(); ++f) {
    if (Fields[f].Required && values[f].Null)
      throw TError("Field " + Quoted(Fields[f].Name) + " must have a value");
  }
  for (size_t f = 0; f < Fields.size(); ++f) {
    CheckDateValue(f, values[f].Null, values[f].I);
    CheckTextValue(f, values[f].Null, values[f].S);
  }
  blocks.Scratch.clear();
  EncodeViews(values, blocks.Scratch);
  blocks.Keep(blocks.Scratch);
}

// Swapping with an empty vector or string gives the memory back, where clear() would keep the
// capacity of a large batch.
void TTable::TImpl::DropBatch() {
  Appending = false;
  Pending.Arena.Clear();
  std::vector<const char*>().swap(Pending.Recs);
  Pending.Bytes = 0;
  std::string().swap(Pending.Scratch);
  PendingParts.clear();
}

void TTable::AppendViews(const std::vector<TValueView>& values) {
  if (!d->Appending) throw TError("No append is in progress");
  d->AppendTo(d->Pending, values);
}

void TTable::ReserveAppend(size_t records, size_t /*bytes*/) {
  if (!d->Appending) throw TError("No append is in progress");
  // The blocks go where they are made, in the arena's pieces: only the list of them grows.
  d->Pending.Recs.reserve(records);
}

size_t TTable::PendingBytes() const { return d->Pending.Bytes; }

// Makes every part up to k, so asking for part 3 first makes 0 to 3. The list grows without a
// lock: get the parts before threads start filling them.
TAppendPart& TTable::AppendPart(size_t k) {
  if (!d->Appending) throw TError("No append is in progress");
  while (d->PendingParts.size() <= k) d->PendingParts.emplace_back(new TAppendPart(*this));
  return *d->PendingParts[k];
}

// The order of these calls is the order of the parts' records in the batch. The blocks stay in the
// part's arena, so the part must live until CommitAppend adopts it. The part's list is emptied, so
// a second take adds nothing twice.
void TTable::TakeAppendPart(size_t k) {
  if (!d->Appending || k >= d->PendingParts.size()) throw TError("No append is in progress");
  TAppendBlocks& from = *d->PendingParts[k]->Blocks;
  d->Pending.Recs.insert(d->Pending.Recs.end(), from.Recs.begin(), from.Recs.end());
  d->Pending.Bytes += from.Bytes;
  from.Recs.clear();
  from.Bytes = 0;
}

TAppendPart::TAppendPart(const TTable& table) : Table(table), Blocks(std::make_unique<TAppendBlocks>()) {
  // The table takes every part's pieces as they are, unused ends too: keep those small.
  Blocks->Arena.MaxChunk = size_t(1) << 20;
}
TAppendPart::~TAppendPart() = default;

void TAppendPart::AppendViews(const std::vector<TValueView>& values) {
  Table.d->AppendTo(*Blocks, values);
}

size_t TAppendPart::Count() const { return Blocks->Recs.size(); }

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
  // Never more parts than rows, and one empty part when there are no rows, which also keeps the
  // divisor below from being 0.
  parts = std::max<size_t>(1, std::min(parts, n));
  const uint32_t* const slots = d->Layout.Slot.data();
  const std::exception_ptr failure = RunSideBySide(parts, [&](size_t k) {
    // Neighbouring parts share their bound, so no row is lost or visited twice: 10 rows in 3 parts
    // give 0-3, 3-6 and 6-10.
    const size_t from = n * k / parts, to = n * (k + 1) / parts;
    TRowView row;
    row.Slot = slots;
    auto it = rows.IteratorAt(from);
    for (size_t i = from; i < to; ++i, ++it) {
      row.Block = d->Recs[*it];
      visit(k, row);
    }
  });
  // A failure in any part reaches the caller here, on its own thread.
  if (failure) std::rethrow_exception(failure);
}

void TRowText::Grow(size_t n) {
  // Doubling keeps repeated growth cheap, and a large request gets what it needs: capacity 100
  // with 90 used becomes 200 for 20 more bytes, but 290 for 200 more.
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
  // May run on several threads at once, so each call has its own view and make must not write
  // shared state unguarded.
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
