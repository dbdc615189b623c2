#pragma once
// Outputs made durable behind the jobs' backs. The tool saves with TSaveDurability::AtMakeDurable:
// a saved output waits, complete, under a hidden name. A thread of its own flushes what has been
// saved (MakeSavesDurable, all the files of a round together) and renames it into place while
// the jobs go on with the next files; only then is a file reported written. So no job waits for
// the disk, the flushes of many files overlap, and a name the tool wrote always
// holds a complete file, also after a crash of the machine (what --skip-existing relies on).
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vxbatch {

class TOutputSettler {
public:
  // onSettled(index, error) runs on the settler's thread for every Saved(index, ...): error is
  // empty when the output is durable under its name, else the reason it is not there.
  using TSettled = std::function<void(std::size_t index, const std::string& error)>;
  explicit TOutputSettler(TSettled onSettled);
  ~TOutputSettler();
  TOutputSettler(const TOutputSettler&) = delete;
  TOutputSettler& operator=(const TOutputSettler&) = delete;

  // An output of index was saved to name (as given to the save).
  void Saved(std::size_t index, const std::string& name);
  // Settles everything saved so far and stops the thread; waits for it.
  void Finish();

private:
  struct TEntry {
    std::size_t Index;
    std::string Name;
  };
  void Loop();
  void Round(std::vector<TEntry>& entries);

  TSettled fOnSettled;
  std::mutex fMutex;
  std::condition_variable fWake;
  std::vector<TEntry> fQueue;
  bool fStop = false;
  std::thread fThread;
};

}  // namespace vxbatch
