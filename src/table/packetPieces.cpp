// A large ROWDATA read in pieces on a few threads, each piece into a sink of its own, with
// the rows, row numbers and first error of the read in one piece.
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include "platform/sideBySide.h"
#include "table/packetScanner.h"

namespace {
std::atomic<size_t> ForcedPieces{0};
}  // namespace

void SetPacketReadPieces(size_t pieces) { ForcedPieces.store(pieces); }

// Reads the rows twice. The first pass, into a sink that keeps nothing, checks the cuts and counts
// rows; the second reports them to the piece sinks. Each false return comes before P moves or a
// row is reported, so RowData can still read everything in one piece.
bool TPacketScanner::RowsInPieces() {
  const size_t forced = ForcedPieces.load();
  const size_t rest = static_cast<size_t>(End - P);
  size_t pieces = forced;
  if (pieces == 0) pieces = rest < (size_t(16) << 20) ? 1 : SideBySideParts();
  if (pieces < 2) return false;
  std::vector<const char*> starts{P};
  for (size_t k = 1; k < pieces; ++k) {
    // Searching past the last cut keeps the cuts distinct when one ROW outgrows its share. With
    // 1000 bytes and 4 pieces the searches begin no earlier than bytes 250, 500 and 750.
    const char* q = Find("<ROW", std::max(P + rest * k / pieces, starts.back() + 1));
    while (q != nullptr && !(End - q >= 5 && (IsNameEnd(q[4]) || q[4] == '='))) q = Find("<ROW", q + 1);
    if (q == nullptr) break;
    starts.push_back(q);
  }
  pieces = starts.size();
  if (pieces < 2) return false;
  auto stop = [&](size_t k) { return k + 1 < pieces ? starts[k + 1] : nullptr; };

  class TNoSink : public TPacketSink {
    void Fields(std::vector<TPacketField>&&) override {}
    void Row(const TPacketValue*, int64_t, const char*, const char*, bool) override {}
    void RowUpdate(const TPacketValue*, int64_t, const char*) override {}
  } none;
  std::vector<TPacketScanner> readers;
  readers.reserve(pieces);
  for (size_t k = 0; k < pieces; ++k) readers.emplace_back(*this, none, starts[k]);
  // Not vector<bool>: the threads write neighbouring elements, and packed bits would share memory.
  std::vector<char> whole(pieces, 0);
  std::vector<int64_t> firstRow(pieces, 0);
  // A cut may hit "<ROW" inside a value or a comment. The piece before it then runs past its stop
  // or fails, and the read in one piece decides what the packet holds.
  if (RunSideBySide(pieces, [&](size_t k) { whole[k] = readers[k].Rows(stop(k), k == 0, 0); }))
    return false;
  for (size_t k = 0; k < pieces; ++k) {
    if (!whole[k]) return false;
    // Pieces of 10, 12 and 9 rows start after 0, 10 and 22 rows.
    if (k + 1 < pieces) firstRow[k + 1] = firstRow[k] + readers[k].RowsRead;
  }

  std::vector<std::unique_ptr<TPacketSink>> sinks;
  for (size_t k = 0; k < pieces; ++k) {
    sinks.push_back(Sink.PieceSink(k, pieces, readers[k].RowsRead));
    if (!sinks.back()) return false;
  }
  readers.clear();
  for (size_t k = 0; k < pieces; ++k) readers.emplace_back(*this, *sinks[k], starts[k]);
  const std::exception_ptr failure =
      RunSideBySide(pieces, [&](size_t k) { readers[k].Rows(stop(k), k == 0, firstRow[k]); });
  if (failure) std::rethrow_exception(failure);
  // The last piece has no stop, so its reader ends where the read in one piece would, ready for
  // EndTag.
  P = readers.back().P;
  Sink.JoinPieces(sinks);
  return true;
}
