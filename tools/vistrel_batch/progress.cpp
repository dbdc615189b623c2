/*
 * Draws a status block on a terminal and redraws it in place with escape sequences. Begin, Step
 * and End update a slot under the mutex and then call Draw; Print clears the block, writes its
 * line and draws again. fDrawnLines ties these together: it holds the height of the block on
 * screen, which tells Draw and Erase how far up to move the cursor.
 */
#include "tools/vistrel_batch/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "tools/vistrel_batch/cli.h"

namespace vxbatch {

TProgressDisplay::TProgressDisplay(std::FILE* out, bool enabled, int slots, std::size_t totalFiles)
    : fOut(out), fEnabled(enabled), fTotal(totalFiles), fSlots(std::size_t(std::max(1, slots))) {
  if (fEnabled) {
    winsize ws{};
    if (::ioctl(::fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col >= 20) fColumns = ws.ws_col;
  }
}

TProgressDisplay::~TProgressDisplay() { Close(); }

bool TProgressDisplay::StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void TProgressDisplay::Begin(int slot, const std::string& name) {
  std::lock_guard lock(fMutex);
  TSlot& s = fSlots.at(std::size_t(slot));
  s = {true, PrintableName(name), "", 0};
  Draw(true);
}

void TProgressDisplay::Step(int slot, const std::string& step, int per) {
  std::lock_guard lock(fMutex);
  TSlot& s = fSlots.at(std::size_t(slot));
  // A new step is drawn at once, while a changed percentage alone is subject to the 50 ms limit in
  // Draw.
  const bool newStep = s.Step != step;
  s.Step = step;
  s.Per = std::clamp(per, 0, 100);
  Draw(newStep);
}

void TProgressDisplay::End(int slot) {
  std::lock_guard lock(fMutex);
  fSlots.at(std::size_t(slot)).Active = false;
  ++fDone;
  Draw(true);
}

void TProgressDisplay::Message(const std::string& line) { Print(fOut, line); }

void TProgressDisplay::Print(std::FILE* stream, const std::string& line) {
  std::lock_guard lock(fMutex);
  Erase();
  std::fputs(line.c_str(), stream);
  std::fputc('\n', stream);
  // Flushed before the bars return, so that lines on two streams reach a shared terminal in order.
  if (stream != fOut) std::fflush(stream);
  Draw(true);
}

void TProgressDisplay::Close() {
  std::lock_guard lock(fMutex);
  Erase();
  // Cleared only after Erase, which does nothing once the display is disabled.
  fEnabled = false;
}

std::string TProgressDisplay::SlotLine(const TSlot& s) const {
  if (!s.Active) return "";
  constexpr int kBar = 20;
  const int filled = s.Per * kBar / 100;
  char tail[64];
  std::snprintf(tail, sizeof tail, " [%s%s] %3d%%", std::string(std::size_t(filled), '#').c_str(),
                std::string(std::size_t(kBar - filled), '-').c_str(), s.Per);
  std::string step = s.Step.empty() ? std::string() : "  " + s.Step;
  // The last column stays free so that a line does not wrap, which would make the block taller
  // than fDrawnLines. At 80 columns, with the 28-character tail and the step "  load", 45 bytes
  // are left for the name.
  const int room = fColumns - 1 - int(std::string_view(tail).size()) - int(step.size());
  std::string name = s.Name;
  if (room < 8) {
    name.clear();
  } else if (int(name.size()) > room) {
    // The end of the name is kept: of 60 bytes with room for 45, the last 42 follow the dots.
    std::size_t from = name.size() - std::size_t(room - 3);
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;  // whole UTF-8 characters
    name = "..." + name.substr(from);
  }
  return name + step + tail;
}

void TProgressDisplay::Erase() {
  if (!fEnabled || fDrawnLines == 0) return;
  std::fprintf(fOut, "\r\x1b[%dA\x1b[J", fDrawnLines);
  fDrawnLines = 0;
  std::fflush(fOut);
}

void TProgressDisplay::Draw(bool force) {
  if (!fEnabled) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && fDrawnLines > 0 && now - fLastDraw < std::chrono::milliseconds(50)) return;
  fLastDraw = now;
  std::string block;
  if (fDrawnLines > 0) block += "\r\x1b[" + std::to_string(fDrawnLines) + "A";
  block += "\x1b[J" + std::to_string(fDone) + " of " + std::to_string(fTotal) + " files done\n";
  int lines = 1;
  for (const TSlot& s : fSlots) {
    if (!s.Active) continue;
    block += SlotLine(s) + "\n";
    ++lines;
  }
  std::fputs(block.c_str(), fOut);
  std::fflush(fOut);
  fDrawnLines = lines;
}

}  // namespace vxbatch
