#pragma once
// The text of many records made in rounds, for the packet writer and the walks that turn every
// record into text: a round's records are cut into stretches of consecutive records whose text
// is made on a few threads at once, then the round is handed out in order on the calling
// thread while the next round's text is being made, so that a long text costs little more
// than its write. Not for use outside src/table.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "table/idSequence.h"
#include "table/memTable.h"

struct TTextRounds {
  // Whether a record's text is made here (the others the emitter has elsewhere); when empty,
  // every record's is.
  std::function<bool(uint32_t id)> Makes;
  // Appends one record's text to its stretch's text. Runs on a worker thread, beside the
  // makers of the other stretches and the emitter: it may only read the table.
  std::function<void(uint32_t id, TRowText& text)> Make;
  // When given, called on the maker's thread before each run of up to AheadRun records of its
  // stretch, with their ids: to bring what their Make reads into the cache at once.
  std::function<void(const uint32_t* ids, size_t count)> Ahead;
  size_t AheadRun = 1024;
  // One stretch of a round, in order, on the calling thread: its records (made or not) and
  // the text made of those that are made. A failure here stops the walk; the makers still
  // running are waited for.
  std::function<void(const uint32_t* ids, size_t count, const TRowText& text)> Emit;
  // At most this many makers at once (0: half the machine's threads, at most 4).
  unsigned MaxThreads = 0;

  // Walks ids in order. A failure of a maker passes on once its round is due.
  void Run(const TIdSequence& ids) const;
};
