#pragma once
// How the camera raw codec talks to vistrel-raw, the helper process that runs LibRaw. LibRaw
// 0.20 can fault on a hostile file (a read past its buffers in its TIFF parser, found by
// fuzzing within minutes), so it never runs inside our programs: a fault ends the helper, and
// the load fails with a message.
//
//   vistrel-raw identify|develop SIZE OFFSET [--half] [--threads N]
//
// The file's bytes are on descriptor 3 (a regular file or a memory file; SIZE bytes from
// OFFSET). The helper writes lines to its standard output:
//   info W H RAW_W RAW_H COLORS ORIENTATION SHOTS DNG ISO SHUTTER APERTURE FOCAL FOCAL35 TIME
//   text KEY HEX              (make, model, software, artist, lensmake, lens: hex-encoded)
//   ready                     (develop: then waits for "g BYTES" on descriptor 5: go, within
//                             that much address space)
//   progress PERCENT
//   done W H COLORS           (develop: the image, 16-bit samples by row, on descriptor 4)
//   error TEXT
// and exits with 0 when it succeeded.
#include <string>

#include "suite/io/raw/raw_lib.h"

namespace vxraw {

constexpr int kDataFd = 3;
constexpr int kImageFd = 4;
constexpr int kGoFd = 5;

// The info and text lines of info.
std::string InfoLines(const TRawInfo& info);
// Takes one line of the helper's output into info; false when it is not an info or text line.
bool ParseInfoLine(const std::string& line, TRawInfo& info);

}  // namespace vxraw
