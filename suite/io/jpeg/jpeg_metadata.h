#pragma once
// JPEG metadata between the saved markers and TIOParams: EXIF, XMP, IPTC, ICC and comments
// are taken out of the markers on reading, and the marker list is rebuilt from the
// parameters on writing so that the blocks survive a JPEG-to-JPEG save.
#include <cstdint>
#include <vector>

#include "suite/bitmap/ioparams.h"

namespace vxjpeg {

// Fills EXIF_Data (+ resolution), XMP_Info, PhotoshopResources, IPTC_Data, InputICCProfile and
// JPEG_Comment of params from params.JPEG_MarkerList.
void ExtractMetadata(TIOParams& params);

// Reads XResolution, YResolution and ResolutionUnit of the first directory of an EXIF block
// ("Exif\0\0" + TIFF structure). False when the block is malformed or has no resolution.
bool ParseExifResolution(const std::vector<std::uint8_t>& exif, double& xres, double& yres, int& unit);

// The markers to write after the library's own JFIF/Adobe headers: the saved list without
// those headers, with the EXIF, XMP, IPTC, annotation and comment blocks of params each
// replacing an older block of its kind, and the ICC profile icc (the image's, which replaces
// the one read; none when empty) in APP2 chunks.
std::vector<TIOMarker> BuildMarkerList(const TIOParams& params, const std::vector<std::uint8_t>& icc = {});

}  // namespace vxjpeg
