// HEIC and AVIF encoding through libheif (x265 for HEVC, aom for AV1).
#include <algorithm>
#include <cstring>
#include <string>


#include "suite/bitmap/poolthreads.h"
#include "suite/io/codec.h"
#include "suite/io/heif/heif_api.h"
#include "suite/io/heif/heif_lib.h"

namespace vxheif {
namespace {

struct TWriteState {
  const TLibHeif& lib;
  heif_context* ctx = nullptr;
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  heif_image_handle* handle = nullptr;
  heif_encoding_options* options = nullptr;
  ~TWriteState() {
    if (handle) lib.heif_image_handle_release(handle);
    if (image) lib.heif_image_release(image);
    if (options) lib.heif_encoding_options_free(options);
    if (encoder) lib.heif_encoder_release(encoder);
    if (ctx) lib.heif_context_free(ctx);
  }
};

struct TSink {
  TStream* stream;
  bool failed = false;
};

heif_error WriteOut(heif_context*, const void* data, std::size_t size, void* user) {
  auto* sink = static_cast<TSink*>(user);
  try {
    if (sink->stream->Write(data, std::int64_t(size)) == std::int64_t(size)) return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
  } catch (...) {
  }
  sink->failed = true;
  return {heif_error_Encoding_error, heif_suberror_Cannot_write_output_data, "the file cannot be written"};
}

// Fills the planes of a libheif image from the bitmap; bits is 8 or 10.
bool FillImage(const TLibHeif& lib, TVXBitmap& bmp, int bits, heif_image** out, std::string& why) {
  const int w = bmp.Width(), h = bmp.Height();
  const bool grey = bmp.PixelFormat() == vx8g || bmp.PixelFormat() == vx16g;
  const bool wide = bmp.PixelFormat() == vx48RGB || bmp.PixelFormat() == vx16g;
  TVXBitmap* alpha = bmp.HasAlphaChannel() ? bmp.AlphaChannel() : nullptr;
  const heif_chroma chroma = grey ? heif_chroma_monochrome
                             : bits > 8 ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                        : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  if (Failed(lib.heif_image_create(w, h, grey ? heif_colorspace_monochrome : heif_colorspace_RGB, chroma, out), why,
             "the image cannot be prepared"))
    return false;
  heif_image* img = *out;
  const heif_channel colour = grey ? heif_channel_Y : heif_channel_interleaved;
  if (Failed(lib.heif_image_add_plane(img, colour, w, h, bits), why, "the image cannot be prepared")) return false;
  if (grey && alpha && Failed(lib.heif_image_add_plane(img, heif_channel_Alpha, w, h, bits), why, "the image cannot be prepared"))
    return false;
  int stride = 0, alphaStride = 0;
  std::uint8_t* plane = lib.heif_image_get_plane(img, colour, &stride);
  std::uint8_t* alphaPlane = grey && alpha ? lib.heif_image_get_plane(img, heif_channel_Alpha, &alphaStride) : nullptr;
  if (!plane || (grey && alpha && !alphaPlane)) return (why = "out of memory"), false;
  const int samples = grey ? 1 : 3;
  const int channels = grey ? 1 : (alpha ? 4 : 3);
  const std::uint32_t max = (1u << bits) - 1;
  // 8 or 16 bits of the bitmap to the written depth, rounded; colour samples go from the
  // bitmap's blue-green-red (8-bit) or red-green-blue (16-bit) order to red-green-blue.
  auto put = [&](std::uint8_t* row, int i, std::uint32_t v, int fromBits) {
    const std::uint32_t from = (1u << fromBits) - 1;
    const std::uint32_t s = fromBits == bits ? v : (v * max + from / 2) / from;
    if (bits == 8) row[i] = std::uint8_t(s);
    else {
      const std::uint16_t s16 = std::uint16_t(s);
      std::memcpy(row + 2 * i, &s16, 2);
    }
  };
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = bmp.Scanline(y);
    std::uint8_t* dst = plane + std::size_t(y) * std::size_t(stride);
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < samples; ++k) {
        if (wide) {
          std::uint16_t v;
          std::memcpy(&v, src + 2 * (samples * x + k), 2);
          put(dst, channels * x + k, v, 16);
        } else {
          put(dst, channels * x + k, src[samples * x + (grey ? 0 : 2 - k)], 8);
        }
      }
    if (alpha) {
      const std::uint8_t* a = alpha->Scanline(y);
      std::uint8_t* adst = grey ? alphaPlane + std::size_t(y) * std::size_t(alphaStride) : dst;
      for (int x = 0; x < w; ++x) put(adst, grey ? x : channels * x + 3, a[x], 8);
    }
  }
  return true;
}

}  // namespace

bool Encode(TStream& stream, TVXBitmap& bmp, const TEncodeOptions& o, TProgressRec& progress, std::string& why) {
  try {
    const TLibHeif* found = LibHeif(why);
    if (!found) return false;
    const TLibHeif& lib = *found;
    if (!CanEncode(lib, o.coding)) return (why = "no encoder for this HEIF coding is available"), false;
    if (bmp.Width() > kMaxImageSide || bmp.Height() > kMaxImageSide)
      return (why = "the image is larger than " + std::to_string(kMaxImageSide) + " pixels a side"), false;
    TWriteState st{lib};
    st.ctx = lib.heif_context_alloc();
    if (!st.ctx) return (why = "out of memory"), false;
    if (Failed(lib.heif_context_get_encoder_for_format(
                   st.ctx, o.coding == TCoding::AV1 ? heif_compression_AV1 : heif_compression_HEVC, &st.encoder),
               why, "no encoder"))
      return false;
    lib.heif_encoder_set_logging_level(st.encoder, 0);
    if (Failed(lib.heif_encoder_set_lossy_quality(st.encoder, std::clamp(o.quality, 1, 100)), why, "the quality cannot be set"))
      return false;
    if (o.coding == TCoding::AV1) {
      // aom runs one thread unless told; x265 sizes its own pool from the machine.
      lib.heif_encoder_set_parameter_integer(st.encoder, "threads", std::clamp(VXPoolThreads(), 1, 64));
    }
    // AV1 is written with 8 bits: libaom 3.6, as libheif 1.15 sets it up, stops the process
    // with a failed assertion on 10-bit 4:2:0.
    const int bits = o.bitDepth > 8 && o.coding == TCoding::HEVC ? 10 : 8;
    if (!FillImage(lib, bmp, bits, &st.image, why)) return false;
    if (!o.icc.empty() &&
        Failed(lib.heif_image_set_raw_color_profile(st.image, "prof", o.icc.data(), o.icc.size()), why, "the colour profile cannot be stored"))
      return false;
    if (!CodecProgress(progress, 10)) return false;
    st.options = lib.heif_encoding_options_alloc();
    if (!st.options) return (why = "out of memory"), false;
    st.options->save_alpha_channel = 1;
    // HEIF readers turn the pixels by the image's own transform only, never by an EXIF tag, so
    // the orientation is written as irot/imir (options of version 5 and later).
    if (o.orientation >= 2 && o.orientation <= 8) {
      if (st.options->version < 5) return (why = "this libheif cannot store the image's orientation"), false;
      st.options->image_orientation = heif_orientation(o.orientation);
    }
    // The colours' code points, on the image (libheif 1.15 takes only the matrix and range
    // from output_nclx_profile); the YCbCr matrix and range stay libheif's (BT.601, full).
    if (o.icc.empty() && o.nclx.present) {
      heif_color_profile_nclx* nclx = lib.heif_nclx_color_profile_alloc();
      if (!nclx) return (why = "out of memory"), false;
      lib.heif_nclx_color_profile_set_color_primaries(nclx, std::uint16_t(o.nclx.primaries));
      lib.heif_nclx_color_profile_set_transfer_characteristics(nclx, std::uint16_t(o.nclx.transfer));
      const heif_error set = lib.heif_image_set_nclx_color_profile(st.image, nclx);
      lib.heif_nclx_color_profile_free(nclx);
      if (Failed(set, why, "the colour description cannot be stored")) return false;
      // libheif leaves the box out of HEIC files for macOS by default, which would lose them.
      st.options->macOS_compatibility_workaround_no_nclx_profile = 0;
    }
    const heif_error encoded = lib.heif_context_encode_image(st.ctx, st.image, st.encoder, st.options, &st.handle);
    if (Failed(encoded, why, "the image cannot be encoded")) return false;
    if (!CodecProgress(progress, 90)) return false;
    if (!o.exif.empty() &&
        Failed(lib.heif_context_add_exif_metadata(st.ctx, st.handle, o.exif.data(), int(o.exif.size())), why, "the EXIF block cannot be stored"))
      return false;
    if (!o.xmp.empty() &&
        Failed(lib.heif_context_add_XMP_metadata(st.ctx, st.handle, o.xmp.data(), int(o.xmp.size())), why, "the XMP packet cannot be stored"))
      return false;
    TSink sink{&stream};
    heif_writer writer{1, WriteOut};
    if (Failed(lib.heif_context_write(st.ctx, &writer, &sink), why, "the file cannot be written")) return false;
    return !sink.failed;
  } catch (const std::bad_alloc&) {
    why = "not enough memory to write the image";
    progress.Fail(TVXFailure::OutOfMemory, why);
  } catch (const std::exception& e) {
    why = e.what();
  }
  return false;
}

}  // namespace vxheif
