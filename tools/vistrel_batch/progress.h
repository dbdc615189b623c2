#pragma once
// Progress display on standard error: one bar per running file (file name, step, percentage)
// under a line counting the finished files. Drawn only when enabled (standard error is a
// terminal and --quiet was not given); messages are printed either way.
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace vxbatch {

class TProgressDisplay {
public:
  // out is the stream drawn on (stderr); slots is the number of bars (the jobs at once).
  TProgressDisplay(std::FILE* out, bool enabled, int slots, std::size_t totalFiles);
  ~TProgressDisplay();
  TProgressDisplay(const TProgressDisplay&) = delete;
  TProgressDisplay& operator=(const TProgressDisplay&) = delete;

  // True when standard error is a terminal.
  static bool StderrIsTerminal();

  void Begin(int slot, const std::string& name);
  void Step(int slot, const std::string& step, int per);
  void End(int slot);
  // A line that stays (an error); printed above the bars.
  void Message(const std::string& line);
  // A line of results on stream (standard output), printed above the bars as well.
  void Print(std::FILE* stream, const std::string& line);
  // Removes the bars.
  void Close();

private:
  struct TSlot {
    bool Active = false;
    std::string Name, Step;
    int Per = 0;
  };
  void Draw(bool force);  // with fMutex held
  void Erase();           // with fMutex held
  std::string SlotLine(const TSlot& s) const;

  std::FILE* fOut;
  bool fEnabled;
  int fColumns = 80;
  std::size_t fTotal, fDone = 0;
  std::vector<TSlot> fSlots;
  int fDrawnLines = 0;
  std::chrono::steady_clock::time_point fLastDraw{};
  std::mutex fMutex;
};

}  // namespace vxbatch
