// HEIF, HEIC and AVIF decoding through libheif. The container is walked by our own bounded
// parser first (heif_boxes.cpp), so that a file claiming a huge image, thousands of tiles or a
// box larger than itself is refused before libheif allocates anything for it.
#include <algorithm>
#include <cstring>
#include <memory>


#include "suite/bitmap/poolthreads.h"
#include "suite/io/codec.h"
#include "suite/io/codec_util.h"
#include "suite/io/decodemem.h"
#include "suite/io/heif/heif_api.h"
#include "suite/io/heif/heif_lib.h"

namespace vxheif {
namespace {

// Metadata blocks larger than this are not kept (a phone's EXIF is a few tens of KiB).
constexpr std::size_t kMaxMetadataBytes = 16u << 20;

// The stream seen by libheif from the position where the file starts. libheif is C++ inside
// but its callbacks are C: no exception may leave them.
struct TStreamReader {
  TStream* stream;
  std::int64_t start;
  std::int64_t size;  // bytes from start to the end
};

std::int64_t GetPosition(void* user) {
  auto* r = static_cast<TStreamReader*>(user);
  try {
    return r->stream->Position() - r->start;
  } catch (...) {
    return -1;
  }
}

int ReadBytes(void* data, std::size_t size, void* user) {
  auto* r = static_cast<TStreamReader*>(user);
  try {
    return r->stream->Read(data, std::int64_t(size)) == std::int64_t(size) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

int SeekTo(std::int64_t position, void* user) {
  auto* r = static_cast<TStreamReader*>(user);
  if (position < 0 || position > r->size) return 1;
  try {
    r->stream->SetPosition(r->start + position);
    return 0;
  } catch (...) {
    return 1;
  }
}

heif_reader_grow_status WaitForSize(std::int64_t target, void* user) {
  auto* r = static_cast<TStreamReader*>(user);
  return target <= r->size ? heif_reader_grow_status_size_reached : heif_reader_grow_status_size_beyond_eof;
}

const heif_reader kReader = {1, GetPosition, ReadBytes, SeekTo, WaitForSize};

// The parts of a read that must be released on every path.
struct TReadState {
  const TLibHeif& lib;
  heif_context* ctx = nullptr;
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  heif_decoding_options* options = nullptr;
  ~TReadState() {
    if (image) lib.heif_image_release(image);
    if (handle) lib.heif_image_handle_release(handle);
    if (options) lib.heif_decoding_options_free(options);
    if (ctx) lib.heif_context_free(ctx);
  }
};

void ReadMetadata(const TLibHeif& lib, heif_image_handle* h, THeader& header) {
  const int n = lib.heif_image_handle_get_number_of_metadata_blocks(h, nullptr);
  if (n <= 0) return;
  std::vector<heif_item_id> ids(std::size_t(std::min(n, 64)));
  const int got = lib.heif_image_handle_get_list_of_metadata_block_IDs(h, nullptr, ids.data(), int(ids.size()));
  for (int i = 0; i < got; ++i) {
    const std::string type = lib.heif_image_handle_get_metadata_type(h, ids[std::size_t(i)]);
    const char* ct = lib.heif_image_handle_get_metadata_content_type(h, ids[std::size_t(i)]);
    const std::string content = ct ? ct : "";
    const bool exif = type == "Exif" && header.exif.empty();
    const bool xmp = type == "mime" && content == "application/rdf+xml" && header.xmp.empty();
    if (!exif && !xmp) continue;
    const std::size_t size = lib.heif_image_handle_get_metadata_size(h, ids[std::size_t(i)]);
    if (size == 0 || size > kMaxMetadataBytes) continue;
    std::vector<std::uint8_t> data(size);
    if (lib.heif_image_handle_get_metadata(h, ids[std::size_t(i)], data.data()).code != heif_error_Ok) continue;
    if (exif) {
      // The block starts with the offset of the TIFF header from the end of that field.
      if (size < 4 + 8) continue;
      const std::uint32_t off = std::uint32_t(data[0]) << 24 | std::uint32_t(data[1]) << 16 |
                                std::uint32_t(data[2]) << 8 | data[3];
      if (off > size - 4 - 8) continue;
      const std::uint8_t* tiff = data.data() + 4 + off;
      if (std::memcmp(tiff, "II*\0", 4) != 0 && std::memcmp(tiff, "MM\0*", 4) != 0) continue;
      static const std::uint8_t kSig[6] = {'E', 'x', 'i', 'f', 0, 0};
      header.exif.assign(kSig, kSig + 6);
      header.exif.insert(header.exif.end(), tiff, static_cast<const std::uint8_t*>(data.data() + size));
    } else {
      header.xmp.assign(data.begin(), data.end());
    }
  }
}

void ReadColour(const TLibHeif& lib, heif_image_handle* h, THeader& header) {
  const std::size_t iccSize = lib.heif_image_handle_get_raw_color_profile_size(h);
  if (iccSize > 0 && iccSize <= kMaxMetadataBytes) {
    std::vector<std::uint8_t> icc(iccSize);
    if (lib.heif_image_handle_get_raw_color_profile(h, icc.data()).code == heif_error_Ok) header.icc = std::move(icc);
  }
  heif_color_profile_nclx* nclx = nullptr;
  if (lib.heif_image_handle_get_nclx_color_profile(h, &nclx).code == heif_error_Ok && nclx) {
    header.nclx.present = true;
    header.nclx.primaries = int(nclx->color_primaries);
    header.nclx.transfer = int(nclx->transfer_characteristics);
    header.nclx.matrix = int(nclx->matrix_coefficients);
    header.nclx.fullRange = nclx->full_range_flag != 0;
  }
  if (nclx) lib.heif_nclx_color_profile_free(nclx);
}

// Opens the file and the primary image's handle and fills the header. The checks on what the
// container claims come first, then libheif's parse of the meta box.
bool Open(TStream& stream, TStreamReader& reader, TReadState& st, THeader& header, std::string& why) {
  const TLibHeif& lib = st.lib;
  reader.stream = &stream;
  reader.start = stream.Position();
  reader.size = stream.Size() - reader.start;
  if (!ReadLayout(stream, header.layout, why)) return false;
  const TLayout& l = header.layout;
  if (l.width > VX_MAX_IMAGE_DIMENSION || l.height > VX_MAX_IMAGE_DIMENSION) {
    why = "the image claims " + std::to_string(l.width) + " x " + std::to_string(l.height) + " pixels";
    return false;
  }
  if (!VXCompressedSizePlausible(l.width * l.height, reader.size, &why)) return false;
  if (!CanDecode(lib, l.coding)) {
    why = l.coding == TCoding::Unknown ? "the image is coded in a way this program cannot decode (" + l.primaryType + ")"
                                       : "no decoder for this HEIF coding is available";
    return false;
  }
  stream.SetPosition(reader.start);
  st.ctx = lib.heif_context_alloc();
  if (!st.ctx) return (why = "out of memory"), false;
  // No image in the file may be much wider or taller than the primary one claims (coded tiles
  // are padded up to a few blocks): libheif checks every ispe, the sizes of grids and overlays
  // and each decoded image against this before it allocates.
  const std::int64_t side = (std::max(l.width, l.height) + 63) / 64 * 64 + 64;
  lib.heif_context_set_maximum_image_size_limit(st.ctx, int(std::clamp<std::int64_t>(side, 128, kMaxImageSide)));
  // Tiles are decoded on libheif's own threads; one pool thread means none (the calling thread).
  const int threads = std::clamp(VXPoolThreads(), 1, 16);
  lib.heif_context_set_max_decoding_threads(st.ctx, threads > 1 ? threads : 0);
  if (Failed(lib.heif_context_read_from_reader(st.ctx, &kReader, &reader, nullptr), why, "the file cannot be read"))
    return false;
  if (Failed(lib.heif_context_get_primary_image_handle(st.ctx, &st.handle), why, "the primary image cannot be read"))
    return false;
  header.width = lib.heif_image_handle_get_width(st.handle);
  header.height = lib.heif_image_handle_get_height(st.handle);
  header.alpha = lib.heif_image_handle_has_alpha_channel(st.handle) != 0;
  header.bitDepth = std::max(8, lib.heif_image_handle_get_luma_bits_per_pixel(st.handle));
  if (header.bitDepth > 16) return (why = "the image has " + std::to_string(header.bitDepth) + "-bit samples"), false;
  header.monochrome = l.monochrome;
  header.imageCount = std::max(1, lib.heif_context_get_number_of_top_level_images(st.ctx));
  if (header.width <= 0 || header.height <= 0) return (why = "the image has no size"), false;
  ReadMetadata(lib, st.handle, header);
  ReadColour(lib, st.handle, header);
  return true;
}

// Decoding progress, 5 to 80 over the tiles of a grid (libheif reports nothing for one image).
struct TDecodeProgress {
  TProgressRec* rec;
  int max = 0;
};
void StartProgress(heif_progress_step step, int max, void* user) {
  if (step == heif_progress_step_load_tile) static_cast<TDecodeProgress*>(user)->max = max;
}
void OnProgress(heif_progress_step step, int done, void* user) {
  auto* p = static_cast<TDecodeProgress*>(user);
  if (step == heif_progress_step_load_tile && p->max > 0) CodecProgress(*p->rec, 5 + 75 * std::clamp(done, 0, p->max) / p->max);
}
void EndProgress(heif_progress_step, void*) {}

// 0..max to 0..65535, rounded.
std::vector<std::uint16_t> Widen(int bits) {
  const std::uint32_t max = (1u << bits) - 1;
  std::vector<std::uint16_t> t(std::size_t(max) + 1);
  for (std::uint32_t v = 0; v <= max; ++v) t[v] = std::uint16_t((v * 65535u + max / 2) / max);
  return t;
}

// Undoes premultiplied alpha on one row of 8-bit BGR samples.
void Unpremultiply(std::uint8_t* bgr, const std::uint8_t* alpha, int width) {
  for (int x = 0; x < width; ++x) {
    const unsigned a = alpha[x];
    if (a == 255) continue;
    for (int k = 0; k < 3; ++k) bgr[3 * x + k] = a == 0 ? 0 : std::uint8_t(std::min(255u, (bgr[3 * x + k] * 255u + a / 2) / a));
  }
}

// Copies the decoded interleaved samples (RGB or RGBA, 8 bits or 16-bit little-endian words)
// into the bitmap; a monochrome image, decoded with equal red, green and blue, keeps one.
bool CopyRows(const TLibHeif& lib, heif_image* img, TVXBitmap& bmp, const THeader& header, bool premultiplied, TProgressRec& progress) {
  const int w = header.width, h = header.height;
  const bool deep = header.bitDepth > 8;
  const bool grey = header.monochrome;
  const TVXPixelFormat pf = grey ? (deep ? vx16g : vx8g) : (deep ? vx48RGB : vx24RGB);
  int stride = 0;
  const std::uint8_t* plane = lib.heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
  // The samples' range as decoded (libheif may hand back another depth than the header's).
  const int bits = lib.heif_image_get_bits_per_pixel_range(img, heif_channel_interleaved);
  if (!plane || lib.heif_image_get_width(img, heif_channel_interleaved) < w ||
      lib.heif_image_get_height(img, heif_channel_interleaved) < h || (deep ? (bits <= 8 || bits > 16) : bits != 8))
    return false;
  if (!DecoderAllocate(bmp, w, h, pf)) return false;
  TVXBitmap* alpha = header.alpha ? DecoderAlpha(bmp) : nullptr;
  if (header.alpha && !alpha) return false;
  const std::vector<std::uint16_t> widen = deep ? Widen(bits) : std::vector<std::uint16_t>();
  const std::uint32_t maxSample = (1u << bits) - 1;
  const int channels = header.alpha ? 4 : 3;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* src = plane + std::size_t(y) * std::size_t(stride);
    std::uint8_t* dst = bmp.Scanline(y);
    std::uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    if (!deep) {
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* s = src + channels * x;
        if (grey) dst[x] = s[0];
        else dst[3 * x] = s[2], dst[3 * x + 1] = s[1], dst[3 * x + 2] = s[0];
        if (a) a[x] = s[3];
      }
      if (a && premultiplied && !grey) Unpremultiply(dst, a, w);
    } else {
      auto* d16 = reinterpret_cast<std::uint16_t*>(dst);
      auto sample = [&](int i) {
        std::uint16_t v;
        std::memcpy(&v, src + 2 * i, 2);
        return std::min<std::uint32_t>(v, maxSample);
      };
      for (int x = 0; x < w; ++x) {
        if (grey) d16[x] = widen[sample(channels * x)];
        else
          for (int k = 0; k < 3; ++k) d16[3 * x + k] = widen[sample(channels * x + k)];
        if (a) a[x] = std::uint8_t((sample(channels * x + 3) * 255u + maxSample / 2) / maxSample);
      }
    }
    if (!CodecProgress(progress, 80 + int(std::int64_t(y + 1) * 20 / h))) return false;
  }
  return true;
}

}  // namespace

bool ReadHeader(TStream& stream, THeader& header, std::string& why) {
  try {
    const TLibHeif* lib = LibHeif(why);
    if (!lib) return false;
    TStreamReader reader{};
    TReadState st{*lib};
    return Open(stream, reader, st, header, why);
  } catch (const std::bad_alloc&) {
    why = "not enough memory to read the image";
  } catch (const std::exception& e) {
    why = e.what();
  }
  return false;
}

bool Decode(TStream& stream, TVXBitmap& bmp, THeader& header, TProgressRec& progress, std::string& why) {
  try {
    const TLibHeif* found = LibHeif(why);
    if (!found) return false;
    const TLibHeif& lib = *found;
    TStreamReader reader{};
    TReadState st{lib};
    if (!Open(stream, reader, st, header, why)) return false;
    CodecProgress(progress, 5);
    // Our bitmap, and beside it libheif's decoded planes (up to 4:4:4, and alpha) and the
    // interleaved image it converts them to, both held in memory until the rows are copied.
    const int depthBytes = header.bitDepth > 8 ? 2 : 1;
    const int bitmapBits = (header.monochrome ? 8 : 24) * depthBytes;
    if (!VXImageSizeAllowed(header.width, header.height, bitmapBits + (header.alpha ? 8 : 0), &why)) return false;
    const std::int64_t pixels = std::int64_t(header.width) * header.height;
    TVXDecoderMemory memory(&progress);
    if (!memory.Reserve(pixels * depthBytes * (header.alpha ? 3 + 1 + 4 : 3 + 3), "libheif's decoded planes", bmp,
                        header.width, header.height, bitmapBits, header.alpha))
      return false;  // the reservation has failed the call with its reason
    st.options = lib.heif_decoding_options_alloc();
    if (!st.options) return (why = "out of memory"), false;
    TDecodeProgress dp{&progress};
    st.options->start_progress = StartProgress;
    st.options->on_progress = OnProgress;
    st.options->end_progress = EndProgress;
    st.options->progress_user_data = &dp;
    const bool deep = header.bitDepth > 8;
    // Always interleaved RGB: libheif's grid path cannot hand back monochrome planes, and its
    // monochrome to RGB step copies the grey into all three samples.
    const heif_chroma chroma = header.alpha ? (deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA)
                                            : (deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB);
    if (Failed(lib.heif_decode_image(st.handle, &st.image, heif_colorspace_RGB, chroma, st.options), why,
               "the image cannot be decoded"))
      return false;
    if (CodecAborted(progress)) return false;
    if (!CopyRows(lib, st.image, bmp, header, lib.heif_image_handle_is_premultiplied_alpha(st.handle) != 0, progress)) {
      if (why.empty() && !CodecAborted(progress)) why = "the decoded image does not match its header";
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    why = "not enough memory to read the image";
    progress.Fail(TVXFailure::OutOfMemory, why);
  } catch (const std::exception& e) {
    why = e.what();
  }
  return false;
}

}  // namespace vxheif
