/*
 * Scans a small constant table for the caption and returns a copy.
 */
#include "suite/proc/messages.h"

#include <string_view>

std::string VXMessageWord(int word) {
  struct Entry { int word; std::string_view text; };
  // An enumerator without a row here yields an empty caption.
  static constexpr Entry table[] = {
    {vxmwContrast, "Contrast"},
    {vxmwAdjustTint, "Adjust Tint"},
    {vxmwAdjustRGB, "Adjust RGB"},
    {vxmwAddSoftShadow, "Add Soft Shadow"},
    {vxmwAutoEnhance, "Auto-Enhance"},
  };
  for (const Entry& e : table)
    if (e.word == word) return std::string(e.text);
  return {};
}
