// Rounds of made text: two rounds in flight, the one handed out and the next one being made.
#include "table/textRounds.h"

#include "platform/sideBySide.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Records per round (the first rounds smaller, so that the writing starts soon), and the fewest
// made records for which a round's text is made on threads.
constexpr size_t RoundRecords = 65536;
constexpr size_t ThreadedRecords = 8192;

struct TRound {
  std::vector<uint32_t> Ids;
  std::vector<TRowText> Texts;  // one per stretch
  size_t Parts = 1;
  // The next stretch nobody has taken yet: a worker takes stretches until none is left, and so
  // does the calling thread once it has handed out the round before, so that a worker that
  // has not started yet (on a busy machine) does not hold the round up.
  std::atomic<size_t> Taken{0};
  std::vector<std::exception_ptr> Failures;
  std::vector<std::thread> Workers;
  size_t From(size_t part) const { return Ids.size() * part / Parts; }
  void Join() {
    for (std::thread& w : Workers)
      if (w.joinable()) w.join();
    Workers.clear();
  }
  ~TRound() { Join(); }  // a failed emit stops the next round's makers here
};

}  // namespace

void TTextRounds::Run(const TIdSequence& ids) const {
  unsigned threads = static_cast<unsigned>(SideBySideParts());
  if (MaxThreads > 0) threads = std::min(threads, MaxThreads);
  auto make = [this](TRound* round, size_t part) {
    try {
      TRowText& text = round->Texts[part];
      text.Clear();
      const size_t from = round->From(part), to = round->From(part + 1);
      for (size_t i = from; i < to; ++i) {
        if (Ahead && (i - from) % AheadRun == 0) Ahead(round->Ids.data() + i, std::min(AheadRun, to - i));
        if (!Makes || Makes(round->Ids[i])) Make(round->Ids[i], text);
      }
    } catch (...) {
      round->Failures[part] = std::current_exception();
    }
  };
  auto work = [make](TRound* round) {
    for (size_t part; (part = round->Taken.fetch_add(1)) < round->Parts;) make(round, part);
  };
  auto next = ids.begin();
  size_t left = ids.size();
  size_t roundSize = ThreadedRecords;  // small at first, so that the first write starts soon
  // Takes the next round's ids and starts making its text: ahead, every stretch of much text
  // on a thread of its own (this thread emits meanwhile); else here, the first one at least.
  // When no thread can be had, a stretch is made here.
  auto begin = [&](TRound& round, bool ahead) {
    round.Ids.clear();
    for (; round.Ids.size() < roundSize && left > 0; ++next, --left) round.Ids.push_back(*next);
    roundSize = std::min(roundSize * 2, RoundRecords);
    size_t toMake = round.Ids.size();
    if (Makes) toMake = static_cast<size_t>(std::count_if(round.Ids.begin(), round.Ids.end(), Makes));
    round.Parts = toMake >= ThreadedRecords ? threads : 1;
    if (round.Texts.size() < round.Parts) round.Texts.resize(round.Parts);
    round.Failures.assign(round.Parts, nullptr);
    if (toMake == 0) {
      for (size_t part = 0; part < round.Parts; ++part) round.Texts[part].Clear();
      round.Taken = round.Parts;
      return;
    }
    round.Taken = 0;
    const bool here = !ahead || round.Parts == 1;
    for (size_t worker = here ? 1 : 0; worker < round.Parts; ++worker) {
      try {
        round.Workers.emplace_back(work, &round);
      } catch (const std::system_error&) {
        break;  // the calling thread makes what is left
      }
    }
    if (here || round.Workers.empty()) work(&round);
  };
  auto finish = [](TRound& round) {
    round.Join();
    for (const std::exception_ptr& f : round.Failures)
      if (f) std::rethrow_exception(f);
  };
  TRound rounds[2];
  TRound* cur = &rounds[0];
  TRound* ahead = &rounds[1];
  begin(*cur, false);
  finish(*cur);
  while (!cur->Ids.empty()) {
    begin(*ahead, true);
    for (size_t part = 0; part < cur->Parts; ++part) {
      const size_t from = cur->From(part);
      Emit(cur->Ids.data() + from, cur->From(part + 1) - from, cur->Texts[part]);
    }
    work(ahead);  // what no worker has taken yet
    finish(*ahead);
    std::swap(cur, ahead);
  }
}
