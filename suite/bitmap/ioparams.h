#pragma once
// The parameters of the file last read or written. The general part lives here so that a
// bitmap can carry them; the input/output layer fills in the per-format groups.
#include <string>

using TIOFileType = int;

struct TIOParams {
  int BitsPerSample = 8;
  std::string Filename;
  int SamplesPerPixel = 3;
  int Width = 0;
  int Height = 0;
  bool AutoScaleImport = false;
  int LoadToWidth = -1;
  int LoadToHeight = -1;
  TIOFileType FileType = 0;
  int ImageCount = 1;
  bool GetThumbnail = false;
  bool GetMetaData = true;
  bool IsResource = false;
  bool EnableAdjustOrientation = false;
  int OriginalWidth = 0;
  int OriginalHeight = 0;
  int DpiX = 96;
  int DpiY = 96;
  int ImageIndex = 0;

  void Assign(const TIOParams& src) { *this = src; }
};
