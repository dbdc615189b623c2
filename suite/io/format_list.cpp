// The list of formats, in registration order. Each declaration lives in its format's folder
// (named_formats.cpp for the formats the suite knows without a codec); formats.h says how to
// add one.
#include "suite/io/formats.h"

extern const TVXFormat kTIFFFormat, kGIFFormat, kJPEGFormat, kPCXFormat, kBMPFormat, kRawBitmapFormat, kICOFormat,
    kCURFormat, kPNGFormat, kDICOMFormat, kWMFFormat, kEMFFormat, kTGAFormat, kPXMFormat, kWBMPFormat, kJP2Format,
    kJ2KFormat, kPSFormat, kPDFFormat, kDCXFormat, kCameraRawFormat, kPSDFormat, kVXVFormat, kALLFormat, kVXNFormat,
    kSVGFormat, kHDPhotoFormat, kDDSFormat, kHEIFFormat, kWebPFormat, kOtherImagesFormat, kAVIFormat, kArchiveFormat;

namespace {

constexpr const TVXFormat* kFormats[] = {
    &kTIFFFormat,   &kGIFFormat,     &kJPEGFormat,   &kPCXFormat,       &kBMPFormat,  &kRawBitmapFormat,
    &kICOFormat,    &kCURFormat,     &kPNGFormat,    &kDICOMFormat,     &kWMFFormat,  &kEMFFormat,
    &kTGAFormat,    &kPXMFormat,     &kWBMPFormat,   &kJP2Format,       &kJ2KFormat,  &kPSFormat,
    &kPDFFormat,    &kDCXFormat,     &kCameraRawFormat, &kPSDFormat,    &kVXVFormat,  &kALLFormat,
    &kVXNFormat,    &kSVGFormat,
    // the platform's imaging component (entries only when it is there; WebP and HEIF are among
    // them then, and the suite's own without it)
    &kHDPhotoFormat, &kDDSFormat,    &kWebPFormat,   &kHEIFFormat,      &kOtherImagesFormat,
    // never registry entries
    &kAVIFormat,    &kArchiveFormat,
};

}  // namespace

std::span<const TVXFormat* const> FormatDeclarations() { return kFormats; }
