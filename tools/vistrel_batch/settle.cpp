/*
 * Lets jobs hand over saved outputs and go on while one background thread makes them durable.
 * Saved queues an entry under the mutex and wakes Loop, which takes the whole queue at once and
 * passes it to Round, where each entry gets its result. Finish must come after the last Saved,
 * since nothing reads the queue once the thread has ended.
 */
#include "tools/vistrel_batch/settle.h"

#include <chrono>
#include <unordered_map>

#include "suite/io/safefile.h"

namespace vxbatch {

TOutputSettler::TOutputSettler(TSettled onSettled) : fOnSettled(std::move(onSettled)) {
  SetSaveDurability(TSaveDurability::AtMakeDurable);
  fThread = std::thread([this] { Loop(); });
}

TOutputSettler::~TOutputSettler() { Finish(); }

void TOutputSettler::Saved(std::size_t index, const std::string& name) {
  {
    std::lock_guard lock(fMutex);
    fQueue.push_back({index, name});
  }
  fWake.notify_one();
}

void TOutputSettler::Finish() {
  {
    std::lock_guard lock(fMutex);
    if (fStop && !fThread.joinable()) return;
    fStop = true;
  }
  fWake.notify_one();
  if (fThread.joinable()) fThread.join();
  // Only after the join, because the last round still settles saves made under AtMakeDurable.
  SetSaveDurability(TSaveDurability::EachSave);
}

void TOutputSettler::Loop() {
  for (;;) {
    std::vector<TEntry> entries;
    bool last;
    {
      std::unique_lock lock(fMutex);
      fWake.wait(lock, [&] { return fStop || !fQueue.empty(); });
      // A short pause gathers the files that end together into one round.
      if (!fStop) fWake.wait_for(lock, std::chrono::milliseconds(10), [&] { return fStop; });
      entries.swap(fQueue);
      // Read under the same lock as the swap, so whatever was queued before the stop is in the
      // last round.
      last = fStop;
    }
    Round(entries);
    if (last) return;
  }
}

void TOutputSettler::Round(std::vector<TEntry>& entries) {
  // Every entry was saved before it was queued, so this round's flush covers it.
  std::unordered_map<std::string, std::string> failed;
  for (TSaveFailure& f : MakeSavesDurable()) failed.emplace(std::move(f.Name), std::move(f.Reason));
  for (const TEntry& e : entries) {
    const auto it = failed.find(e.Name);
    fOnSettled(e.Index, it == failed.end() ? std::string() : it->second);
  }
}

}  // namespace vxbatch
