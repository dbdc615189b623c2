#include <mutex>

#include <libheif/heif.h>

#include "suite/io/heif/heif_lib.h"

namespace vxheif {
namespace {

heif_compression_format Format(TCoding coding) {
  switch (coding) {
    case TCoding::HEVC: return heif_compression_HEVC;
    case TCoding::AV1: return heif_compression_AV1;
    default: return heif_compression_undefined;
  }
}

}  // namespace

bool Failed(const heif_error& e, std::string& why, const char* what) {
  if (e.code == heif_error_Ok) return false;
  why = std::string(what) + ": " + (e.message && *e.message ? e.message : "libheif error");
  return true;
}

void EnsureLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { heif_init(nullptr); });
}

bool CanDecode(TCoding coding) {
  EnsureLibrary();
  return coding != TCoding::Unknown && heif_have_decoder_for_format(Format(coding)) != 0;
}

bool CanEncode(TCoding coding) {
  EnsureLibrary();
  return coding != TCoding::Unknown && heif_have_encoder_for_format(Format(coding)) != 0;
}

}  // namespace vxheif
