#pragma once
// Captions of the processing operations (undo captions, progress captions), by message word.
#include <string>

enum TVXMessageWord : int {
  vxmwContrast = 7,
  vxmwAdjustTint = 170,
  vxmwAdjustRGB = 223,
  vxmwAddSoftShadow = 236,
  vxmwAutoEnhance = 241,
};

// The English text of a message word; empty for an unknown word.
std::string VXMessageWord(int word);
