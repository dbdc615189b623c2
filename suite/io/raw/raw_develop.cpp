// Camera raw files through LibRaw. Identification reads the headers through a buffered view of
// our stream; development reads the whole file into memory (LibRaw's own buffer stream, which
// every LibRaw decoder supports) after the sizes LibRaw reports have been checked against the
// caps and the memory budget.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <libraw/libraw.h>

#include "suite/bitmap/poolthreads.h"
#include "suite/io/codec.h"
#include "suite/io/codec_util.h"
#include "suite/io/decodemem.h"
#include "suite/io/raw/raw_lib.h"
#include "suite/io/vxstream.h"

// LibRaw runs its demosaicking on OpenMP threads; their number for the calling thread is set
// through this when the OpenMP runtime is loaded (by LibRaw), without building against it.
extern "C" void omp_set_num_threads(int) __attribute__((weak));

namespace vxraw {
namespace {

constexpr std::int64_t kMiB = 1 << 20;

// A buffered, read-only view of a TStream from its position at construction, for LibRaw's
// identification. No exception of the stream leaves it: a failed read is the end of the data.
class TRawStream : public LibRaw_abstract_datastream {
public:
  explicit TRawStream(TStream& s) : fStream(s) {
    fStart = s.Position();
    fSize = std::max<std::int64_t>(0, s.Size() - fStart);
  }
  int valid() override { return 1; }
  int read(void* ptr, size_t size, size_t nmemb) override {
    if (size == 0 || nmemb == 0) return 0;
    if (nmemb > std::size_t(INT64_MAX) / size) return 0;
    const std::int64_t want = std::int64_t(size * nmemb);
    std::int64_t done = 0;
    auto* out = static_cast<std::uint8_t*>(ptr);
    while (done < want && Fill()) {
      const std::int64_t n = std::min(want - done, fBufStart + std::int64_t(fBuf.size()) - fPos);
      std::memcpy(out + done, fBuf.data() + (fPos - fBufStart), std::size_t(n));
      done += n;
      fPos += n;
    }
    return int(done / std::int64_t(size));
  }
  int seek(INT64 offset, int whence) override {
    std::int64_t base = whence == SEEK_CUR ? fPos : whence == SEEK_END ? fSize : 0;
    fPos = std::clamp<std::int64_t>(base + offset, 0, fSize);
    return 0;
  }
  INT64 tell() override { return fPos; }
  INT64 size() override { return fSize; }
  int get_char() override {
    if (!Fill()) return -1;
    return fBuf[std::size_t(fPos++ - fBufStart)];
  }
  char* gets(char* s, int sz) override {
    if (sz <= 0 || fPos >= fSize) return nullptr;
    int n = 0;
    while (n < sz - 1) {
      const int c = get_char();
      if (c < 0) break;
      s[n++] = char(c);
      if (c == '\n') break;
    }
    s[n] = 0;
    return n > 0 ? s : nullptr;
  }
  int scanf_one(const char* fmt, void* val) override {
    // One token of at most 24 characters, as LibRaw's own buffer stream reads it.
    char token[32] = {};
    const std::int64_t at = fPos;
    const int got = read(token, 1, 24);
    fPos = at;
    const int r = got > 0 ? std::sscanf(token, fmt, val) : 0;
    if (r > 0) {
      int skipped = 0;
      while (fPos < fSize) {
        ++fPos;
        ++skipped;
        const int c = Fill() ? fBuf[std::size_t(fPos - fBufStart)] : -1;
        if (c <= 0 || c == ' ' || c == '\t' || c == '\n' || skipped > 24) break;
      }
    }
    return r;
  }
  int eof() override { return fPos >= fSize; }
  void* make_jas_stream() override { return nullptr; }

private:
  // Makes the byte at fPos available in fBuf; false at the end of the data.
  bool Fill() {
    if (fPos >= fSize) return false;
    if (fPos >= fBufStart && fPos < fBufStart + std::int64_t(fBuf.size())) return true;
    const std::int64_t n = std::min<std::int64_t>(64 * 1024, fSize - fPos);
    fBuf.resize(std::size_t(n));
    try {
      fStream.SetPosition(fStart + fPos);
      const std::int64_t got = fStream.Read(fBuf.data(), n);
      fBuf.resize(std::size_t(std::max<std::int64_t>(0, got)));
    } catch (...) {
      fBuf.clear();
    }
    fBufStart = fPos;
    if (fBuf.empty()) {
      fSize = fPos;  // the data ends here
      return false;
    }
    return true;
  }

  TStream& fStream;
  std::int64_t fStart = 0, fSize = 0, fPos = 0, fBufStart = 0;
  std::vector<std::uint8_t> fBuf;
};

// Damage LibRaw finds in the data (not the end of the file, which fails the decode itself).
struct TDataErrors {
  int count = 0;
  int offset = -1;
};
void OnDataError(void* data, const char*, const int offset) {
  auto* e = static_cast<TDataErrors*>(data);
  if (e->count++ == 0) e->offset = offset;
}

// LibRaw's progress stages in the order they run, from unpacking to the last step of
// development: 5 to 95 over them; a stop asked through the record cancels LibRaw.
struct TProgress {
  TProgressRec* rec;
  int last = 0;
};
int OnProgress(void* data, enum LibRaw_progress stage, int iteration, int expected) {
  auto* p = static_cast<TProgress*>(data);
  int bit = 0;
  while (bit < 31 && (unsigned(stage) >> bit) > 1) ++bit;
  // LIBRAW_PROGRESS_LOAD_RAW is 1 << 3, LIBRAW_PROGRESS_STRETCH 1 << 18
  double f = (std::clamp(bit, 3, 18) - 3) / 16.0;
  if (expected > 0) f += std::clamp(double(iteration) / expected, 0.0, 1.0) / 16.0;
  p->last = std::max(p->last, 5 + int(90 * std::min(1.0, f)));
  return CodecProgress(*p->rec, p->last) ? 0 : 1;
}

// EXIF orientation from LibRaw's flip (dcraw's bits: 1 mirror, 2 flip, 4 transpose).
int OrientationOf(int flip) {
  static const int kExif[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return kExif[flip & 7];
}

std::unique_ptr<LibRaw> NewLibRaw(TDataErrors* errors) {
  // The options keep LibRaw's default handlers, which print to standard error, off.
  auto r = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
  r->set_dataerror_handler(OnDataError, errors);
  return r;
}

std::string LibRawText(int rc) { return libraw_strerror(rc); }

void FillInfo(const LibRaw& r, TRawInfo& info) {
  const libraw_data_t& d = r.imgdata;
  info.width = d.sizes.width;
  info.height = d.sizes.height;
  info.rawWidth = d.sizes.raw_width;
  info.rawHeight = d.sizes.raw_height;
  info.colors = d.idata.colors == 1 ? 1 : 3;
  info.orientation = OrientationOf(d.sizes.flip);
  info.shots = std::max(1, int(d.idata.raw_count));
  info.dng = d.idata.dng_version != 0;
  auto text = [](const char* s, std::size_t n) { return std::string(s, strnlen(s, n)); };
  info.make = text(d.idata.make, sizeof d.idata.make);
  info.model = text(d.idata.model, sizeof d.idata.model);
  info.software = text(d.idata.software, sizeof d.idata.software);
  info.artist = text(d.other.artist, sizeof d.other.artist);
  info.lensMake = text(d.lens.LensMake, sizeof d.lens.LensMake);
  info.lens = text(d.lens.Lens, sizeof d.lens.Lens);
  info.iso = d.other.iso_speed;
  info.shutter = d.other.shutter;
  info.aperture = d.other.aperture;
  info.focalLength = d.other.focal_len;
  info.focalLength35 = d.lens.FocalLengthIn35mmFormat;
  info.timestamp = d.other.timestamp;
}

// Checks LibRaw's claims before any pixel memory is asked for.
bool SizesAllowed(const TRawInfo& info, std::int64_t fileBytes, std::string& why) {
  if (info.width <= 0 || info.height <= 0 || info.rawWidth <= 0 || info.rawHeight <= 0)
    return (why = "the raw has no image size"), false;
  if (info.rawWidth > VX_MAX_IMAGE_DIMENSION || info.rawHeight > VX_MAX_IMAGE_DIMENSION ||
      !VXImageSizeAllowed(info.width, info.height, 48)) {
    why = "the raw claims " + std::to_string(info.rawWidth) + " x " + std::to_string(info.rawHeight) + " pixels";
    return false;
  }
  if (!VXCompressedSizePlausible(std::int64_t(info.rawWidth) * info.rawHeight, fileBytes)) {
    why = TakeCodecFailReason();
    return false;
  }
  return true;
}

}  // namespace

bool Identify(TStream& stream, TRawInfo& info, std::string& why) {
  try {
    TDataErrors errors;
    std::unique_ptr<LibRaw> r = NewLibRaw(&errors);
    TRawStream ds(stream);
    const int rc = r->open_datastream(&ds);
    if (rc != LIBRAW_SUCCESS) return (why = "not a camera raw LibRaw knows (" + LibRawText(rc) + ")"), false;
    FillInfo(*r, info);
    return info.width > 0 && info.height > 0;
  } catch (const std::bad_alloc&) {
    why = "not enough memory to read the raw";
  } catch (const std::exception& e) {
    why = e.what();
  }
  return false;
}

bool Develop(TStream& stream, TVXBitmap& bmp, TRawInfo& info, const TDevelopOptions& options, TProgressRec& progress,
             std::string& why) {
  try {
    // The file itself, held for LibRaw while it decodes.
    const std::int64_t fileBytes = stream.Size() - stream.Position();
    if (fileBytes <= 0) return (why = "the file is empty"), false;
    TVXDecoderMemory fileMemory;
    if (!fileMemory.Reserve(fileBytes, "the raw file's data")) return false;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(fileBytes));
    if (stream.Read(data.data(), fileBytes) != fileBytes) return (why = "the file cannot be read"), false;

    TDataErrors errors;
    std::unique_ptr<LibRaw> r = NewLibRaw(&errors);
    TProgress prog{&progress};
    r->set_progress_handler(OnProgress, &prog);
    libraw_output_params_t& o = r->imgdata.params;
    o.use_camera_wb = 1;      // white balance as shot
    o.use_camera_matrix = 1;  // the camera's (or DNG's) colour matrix with it
    o.output_color = 1;       // sRGB
    o.output_bps = 16;
    o.user_qual = 3;          // AHD
    o.no_auto_bright = 1;     // the exposure as shot
    o.gamm[0] = 1 / 2.4;      // the sRGB curve (LibRaw's default is BT.709's)
    o.gamm[1] = 12.92;
    o.user_flip = 0;          // the orientation goes to the EXIF block and the IO
    o.half_size = options.halfSize ? 1 : 0;

    int rc = r->open_buffer(data.data(), data.size());
    if (rc != LIBRAW_SUCCESS) return (why = "not a camera raw LibRaw can read (" + LibRawText(rc) + ")"), false;
    FillInfo(*r, info);
    if (!SizesAllowed(info, fileBytes, why)) return false;
    // Where the sensor data lies: inside the file (a DNG's strips and tiles, whose size is
    // known, wholly inside it). LibRaw would otherwise read zeros or the headers as pixels.
    const libraw_internal_data_t* in = r->get_internal_data_pointer();
    const std::int64_t dataAt = in->unpacker_data.data_offset, dataBytes = in->unpacker_data.data_size;
    if (dataAt <= 0 || dataAt >= fileBytes || (info.dng && (dataAt < 8 || dataAt + dataBytes > fileBytes)))
      return (why = "the file ends before its raw data does"), false;
    // LibRaw's buffers: the sensor data (up to four samples a photosite for non-Bayer raws),
    // the four-channel working image, AHD's tiles on each thread and the finished image.
    const int threads = std::clamp(VXPoolThreads(), 1, 64);
    const std::int64_t rawBytes =
        std::int64_t(info.rawWidth) * info.rawHeight * 2 * (r->imgdata.idata.filters ? 1 : 4);
    const std::int64_t pixels = std::int64_t(info.width) * info.height;
    const std::int64_t libraryBytes = rawBytes + pixels * 8 + std::int64_t(threads) * 26 * 512 * 512 + pixels * 6;
    TVXDecoderMemory memory;
    if (!memory.Reserve(libraryBytes, "LibRaw's buffers", bmp, info.width, info.height, info.colors == 1 ? 16 : 48, false))
      return false;  // the reservation has noted why
    o.max_raw_memory_mb = unsigned(std::clamp<std::int64_t>(rawBytes / kMiB + 64, 64, 1 << 20));
    if (omp_set_num_threads) omp_set_num_threads(threads);
    CodecProgress(progress, 5);

    rc = r->unpack();
    if (rc == LIBRAW_SUCCESS && errors.count == 0) rc = r->dcraw_process();
    if (CodecAborted(progress)) return false;
    if (errors.count > 0) {
      // LibRaw reports the end of the data as offset -1.
      why = errors.offset < 0 ? "the file ends before its raw data does"
                              : "the raw data is damaged (at byte " + std::to_string(errors.offset) + ")";
      return false;
    }
    if (rc != LIBRAW_SUCCESS) return (why = "the raw cannot be developed (" + LibRawText(rc) + ")"), false;
    libraw_processed_image_t* img = r->dcraw_make_mem_image(&rc);
    if (!img) return (why = "the raw cannot be developed (" + LibRawText(rc) + ")"), false;
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> held(img, LibRaw::dcraw_clear_mem);
    if (img->type != LIBRAW_IMAGE_BITMAP || img->bits != 16 || (img->colors != 1 && img->colors != 3) ||
        img->width > info.width || img->height > info.height || img->width <= 0 || img->height <= 0)
      return (why = "the developed raw does not match its header"), false;
    info.width = img->width;  // half the size with halfSize
    info.height = img->height;
    r->recycle();  // LibRaw's working buffers go before the bitmap is filled
    info.colors = img->colors;
    if (!DecoderAllocate(bmp, img->width, img->height, img->colors == 1 ? vx16g : vx48RGB))
      return (why = "not enough memory for the image"), false;
    const std::size_t rowBytes = std::size_t(img->width) * img->colors * 2;
    for (int y = 0; y < img->height; ++y) {
      std::memcpy(bmp.Scanline(y), img->data + rowBytes * std::size_t(y), rowBytes);
      if (!CodecProgress(progress, 95 + (y + 1) * 5 / img->height)) return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    why = "not enough memory to develop the raw";
  } catch (const std::exception& e) {
    why = e.what();
  }
  return false;
}

}  // namespace vxraw
