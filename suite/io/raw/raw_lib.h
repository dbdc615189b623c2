#pragma once
// The part of the camera raw codec that talks to LibRaw: identifying a file, developing it,
// and the EXIF block made from what LibRaw read. Nothing here throws; a failure comes back
// as false with a reason in plain words.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "suite/bitmap/progress.h"
#include "suite/bitmap/vxxBitmaps.h"

class TStream;

namespace vxraw {

// What LibRaw tells about a raw file without decoding its data.
struct TRawInfo {
  int width = 0, height = 0;        // the developed image, as stored (before the orientation)
  int rawWidth = 0, rawHeight = 0;  // the sensor data
  int colors = 3;                   // 1 for a monochrome sensor
  int orientation = 1;              // EXIF orientation (1..8) that shows the image upright
  int shots = 1;                    // images in the file
  bool dng = false;
  std::string make, model, software, artist;
  std::string lensMake, lens;
  float iso = 0, shutter = 0, aperture = 0, focalLength = 0;  // 0 when unknown
  int focalLength35 = 0;
  std::time_t timestamp = 0;
};

// Whether LibRaw knows the data at the stream's position as a camera raw; reads headers only.
bool Identify(TStream& stream, TRawInfo& info, std::string& why);

struct TDevelopOptions {
  bool halfSize = false;  // half the width and height, one pixel per CFA block (fast)
};

// Develops the raw at the stream's position into bmp: camera white balance, the camera's
// matrix to sRGB with the sRGB curve, AHD demosaicking, the exposure as shot (no automatic
// brightening); vx48RGB (vx16g for a monochrome sensor), in the stored orientation.
bool Develop(TStream& stream, TVXBitmap& bmp, TRawInfo& info, const TDevelopOptions& options, TProgressRec& progress,
             std::string& why);

// An EXIF block ("Exif\0\0" and a TIFF structure) with the camera, lens, exposure, date and
// orientation of info; empty when LibRaw found none of them.
std::vector<std::uint8_t> ExifBlock(const TRawInfo& info);

}  // namespace vxraw
