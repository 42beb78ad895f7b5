// The filter: the rows show only some records, kept in the order in force as records are
// posted, removed and put back, and the data packet of only those records for an export.
#include <exception>

#include "platform/sideBySide.h"
#include "table/packetWriter.h"
#include "table/tableImpl.h"

// Keeps a list of record ids beside the index or stored order and makes the rows from it. A new
// filter tests each record's block by id and then takes the kept ids in one walk of the order.
// Single changes find their row by binary search over order positions, which works only while the
// list follows the order in force. The export walks the stored order instead, with a flag per id.
size_t TTable::TImpl::RowOfOrderPosition(size_t p) const {
  if (!Filtering) return p;
  const TIdSequence& order = Order();
  if (p >= order.size()) return Shown.size();
  return Shown.LowerBound([&](uint32_t id, uint64_t) { return OrderPosition(id) < p; });
}

// The record must already stand in the order in force. With order 7, 3, 9, 4 and 7, 4 shown, id 9
// has position 2 and goes in at row 1, between them.
void TTable::TImpl::ShowRecord(uint32_t id) {
  // A record posted again may already be shown; without this its id would stand twice.
  HideRecord(id);
  const size_t p = OrderPosition(id);
  Shown.Insert(RowOfOrderPosition(p), id);
}

void TTable::TImpl::HideRecord(uint32_t id) {
  const size_t at = Shown.PositionOf(id);
  if (at < Shown.size()) Shown.Erase(at);
}

// Flags by id let extra repeat shown ids without doubling a row; ids no longer in the order drop
// out.
void TTable::TImpl::ReorderShown(const std::vector<uint32_t>& extra) {
  std::vector<uint8_t> shown(Recs.size(), 0);
  for (const uint32_t id : Shown) shown[id] = 1;
  for (const uint32_t id : extra) shown[id] = 1;
  std::vector<uint32_t> ids;
  ids.reserve(Shown.size() + extra.size());
  for (const uint32_t id : Order())
    if (shown[id]) ids.push_back(id);
  Shown.Assign(ids);
}

// With 65536 records or more, keep may run on several threads at once. An exception from it, or
// progress returning false, leaves the old filter as it was.
void TTable::SetFilter(const std::function<bool(const TRowView&)>& keep,
                       const std::function<bool(uint64_t, uint64_t)>& progress, unsigned maxThreads) {
  d->CheckActive();
  CheckBrowseMode();
  const size_t n = d->Recs.size();
  // Records are looked at by id, which is mostly where their blocks stand in memory, in
  // stretches side by side; the shown ones are then taken in the order in force.
  std::vector<uint8_t> kept(n, 0);
  size_t parts = maxThreads == 0 ? SideBySideParts() : maxThreads;
  if (n < 65536) parts = 1;
  constexpr size_t Stretch = size_t(1) << 20;
  const uint32_t* const slots = d->Layout.Slot.data();
  for (size_t from = 0; from < n; from += Stretch) {
    const size_t to = std::min(n, from + Stretch);
    if (const std::exception_ptr failure = RunSideBySide(parts, [&](size_t part) {
          TRowView row;
          row.Slot = slots;
          // Neighbouring parts share a bound, so no id is missed or tested twice: 1048576 ids in 3
          // parts split at 349525 and 699050.
          const size_t a = from + (to - from) * part / parts, b = from + (to - from) * (part + 1) / parts;
          for (size_t id = a; id < b; ++id) {
            const char* block = d->Recs[id];
            if (block == nullptr) continue;
            row.Block = block;
            kept[id] = keep(row) ? 1 : 0;
          }
        }))
      std::rethrow_exception(failure);
    if (progress && !progress(to, n)) throw TAbort();
  }
  // Read before Shown changes, since the current row is looked up in the old rows.
  const int current = d->CurrentId();
  std::vector<uint32_t> ids;
  for (const uint32_t id : d->Order())
    if (kept[id]) ids.push_back(id);
  d->Shown.Assign(ids);
  d->Filtering = true;
  ++d->ShownVersion;
  const int row = current >= 0 ? d->RowOfId(static_cast<uint32_t>(current)) : -1;
  d->Cur = row >= 0 && row < d->RecordCount() ? row : (d->RecordCount() > 0 ? 0 : -1);
  d->EofFlag = d->BofFlag = d->RecordCount() == 0;
  d->Notify(&TTableLink::DataSetChanged);
  d->Scrolled();
}

void TTable::ClearFilter() {
  if (!d->Filtering) return;
  CheckBrowseMode();
  const int current = d->CurrentId();
  d->DropFilter();
  d->Cur = current >= 0 ? d->RowOfId(static_cast<uint32_t>(current)) : (d->RecordCount() > 0 ? 0 : -1);
  d->EofFlag = d->BofFlag = d->RecordCount() == 0;
  d->Notify(&TTableLink::DataSetChanged);
  d->Scrolled();
}

bool TTable::Filtered() const { return d->Active && d->Filtering; }
// Moves when a filter is set or dropped, not when single records are shown or hidden.
uint64_t TTable::ShownVersion() const { return d->ShownVersion; }

void TTable::ShownXmlTextPieces(const std::function<void(std::string_view)>& piece) {
  CheckBrowseMode();
  if (!d->Active) return;
  if (!d->Filtering) {
    XmlTextPieces(piece);
    return;
  }
  // Throws for a field that cannot be written, before any piece is handed out.
  const std::vector<std::string> pieces = d->AttrPieces();
  std::string text;
  text += PacketDeclarationOf(d->Form->IsUnicode());
  text += PacketMetaStart;
  for (const TFieldDef& f : d->Fields) AppendFieldElement(text, f, d->Form->IsUnicode());
  text += PacketMetaEnd;
  // The shown records in the stored order, as the data file holds them.
  std::vector<uint8_t> shown(d->Recs.size(), 0);
  for (const uint32_t id : d->Shown) shown[id] = 1;
  const uint64_t total = d->Shown.size();
  uint64_t done = 0;
  for (const uint32_t id : d->Stored) {
    if (!shown[id]) continue;
    const char* b = d->Recs[id];
    const size_t at = text.size();
    // Room for the longest possible row, then cut to what was written: 100 bytes with a bound of
    // 300 grow to 400, and a 180-byte row leaves 280.
    text.resize(at + d->RowBound(b, pieces));
    text.resize(static_cast<size_t>(d->MakeRow(b, pieces, text.data() + at) - text.data()));
    if (++done % 4096 == 0 || text.size() >= (size_t(1) << 20)) {
      // The view holds only during the call, as the buffer is reused.
      piece(text);
      text.clear();
      if (OnSaveProgress) OnSaveProgress(done, total);
    }
  }
  text += PacketEnd;
  piece(text);
  if (OnSaveProgress) OnSaveProgress(done, total);
}
