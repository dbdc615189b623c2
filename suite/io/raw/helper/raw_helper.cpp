// vistrel-raw: identifies and develops one camera raw file with LibRaw, in a process of its
// own (raw_protocol.h says why and how it talks). Development: camera white balance as shot,
// the camera's (or the DNG's) colour matrix to sRGB with the sRGB curve, AHD demosaicking, the
// exposure as shot (no automatic brightening), 16-bit samples in the stored orientation.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <libraw/libraw.h>

#include "suite/io/codec.h"
#include "suite/io/raw/raw_protocol.h"

// LibRaw runs its demosaicking on OpenMP threads; their number is set through this when the
// OpenMP runtime is loaded (by LibRaw), without building against it.
extern "C" void omp_set_num_threads(int) __attribute__((weak));

namespace {

using vxraw::TRawInfo;

void Say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}
int Fail(const std::string& why) {
  Say("error " + why + "\n");
  return 1;
}

// Damage LibRaw finds in the data; LibRaw reports the end of the data as offset -1.
struct TDataErrors {
  int count = 0;
  int offset = -1;
};
void OnDataError(void* data, const char*, const int offset) {
  auto* e = static_cast<TDataErrors*>(data);
  if (e->count++ == 0) e->offset = offset;
}

// LibRaw's progress stages in the order they run, from unpacking to the last step of
// development: 5 to 95 over them.
int OnProgress(void* data, enum LibRaw_progress stage, int iteration, int expected) {
  int* last = static_cast<int*>(data);
  int bit = 0;
  while (bit < 31 && (unsigned(stage) >> bit) > 1) ++bit;
  // LIBRAW_PROGRESS_LOAD_RAW is 1 << 3, LIBRAW_PROGRESS_STRETCH 1 << 18
  double f = (std::clamp(bit, 3, 18) - 3) / 16.0;
  if (expected > 0) f += std::clamp(double(iteration) / expected, 0.0, 1.0) / 16.0;
  const int per = 5 + int(90 * std::min(1.0, f));
  if (per > *last) {
    *last = per;
    Say("progress " + std::to_string(per) + "\n");
  }
  return 0;
}

// EXIF orientation from LibRaw's flip (dcraw's bits: 1 mirror, 2 flip, 4 transpose).
int OrientationOf(int flip) {
  static const int kExif[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return kExif[flip & 7];
}

// LibRaw with its output curve within reach, so that the developed image goes from LibRaw's
// working image straight out through the curve LibRaw's own writers use.
class TLibRaw : public LibRaw {
public:
  // The options keep LibRaw's default handlers, which print to standard error, off.
  TLibRaw() : LibRaw(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK) {}
  // The 16-bit output curve of the gamma in the parameters, white at 0x10000 / bright (no
  // automatic brightening), as LibRaw's image writers build it.
  const ushort* OutputCurve() {
    const libraw_output_params_t& o = imgdata.params;
    gamma_curve(o.gamm[0], o.gamm[1], 2, int((0x2000 << 3) / std::max(0.01f, o.bright)));
    return imgdata.color.curve;
  }
};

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

struct TArgs {
  bool develop = false, half = false;
  long long size = 0, offset = 0;
  int threads = 1;
};

bool ParseArgs(int argc, char** argv, TArgs& a) {
  if (argc < 4) return false;
  const std::string mode = argv[1];
  if (mode != "identify" && mode != "develop") return false;
  a.develop = mode == "develop";
  a.size = std::atoll(argv[2]);
  a.offset = std::atoll(argv[3]);
  for (int i = 4; i < argc; ++i) {
    const std::string k = argv[i];
    if (k == "--half") a.half = true;
    else if (k == "--threads" && i + 1 < argc) a.threads = std::atoi(argv[++i]);
    else return false;
  }
  return a.size > 0 && a.offset >= 0;
}

int Run(const TArgs& a) {
  // The file's bytes, mapped: nothing is copied.
  const long long page = sysconf(_SC_PAGESIZE);
  const long long start = a.offset / page * page;
  void* map = mmap(nullptr, std::size_t(a.offset - start + a.size), PROT_READ, MAP_PRIVATE, vxraw::kDataFd, start);
  if (map == MAP_FAILED) return Fail("the file cannot be read");
  auto* data = static_cast<unsigned char*>(map) + (a.offset - start);

  TDataErrors errors;
  auto r = std::make_unique<TLibRaw>();
  r->set_dataerror_handler(OnDataError, &errors);
  int last = 0;
  r->set_progress_handler(OnProgress, &last);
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
  o.half_size = a.half ? 1 : 0;

  int rc = r->open_buffer(data, std::size_t(a.size));
  if (rc != LIBRAW_SUCCESS) return Fail(std::string("not a camera raw LibRaw can read (") + libraw_strerror(rc) + ")");
  TRawInfo info;
  FillInfo(*r, info);
  // Where the sensor data lies: inside the file (a DNG's strips and tiles, whose size is
  // known, wholly inside it). LibRaw would otherwise read zeros or the headers as pixels.
  const libraw_internal_data_t* in = r->get_internal_data_pointer();
  const long long dataAt = in->unpacker_data.data_offset, dataBytes = in->unpacker_data.data_size;
  if (dataAt <= 0 || dataAt >= a.size || (info.dng && (dataAt < 8 || dataAt + dataBytes > a.size)))
    return Fail(kVXFileEndsEarly);
  Say(vxraw::InfoLines(info));
  if (!a.develop) return 0;

  // The caller checks the sizes against the memory before anything large is asked for, and
  // answers "g BYTES": go, within that much address space.
  Say("ready\n");
  char go[64] = {};
  std::size_t got = 0;
  while (got + 1 < sizeof go) {
    const ssize_t n = read(vxraw::kGoFd, go + got, 1);
    if (n != 1 || go[got] == '\n') break;
    ++got;
  }
  if (go[0] != 'g') return 1;
  const long long memory = std::atoll(go + 1);
  if (memory > 0) {
    // A hostile size then fails LibRaw's allocation instead of taking the machine's memory.
    const rlimit lim{rlim_t(memory), rlim_t(memory)};
    setrlimit(RLIMIT_AS, &lim);
  }
  if (omp_set_num_threads) omp_set_num_threads(std::clamp(a.threads, 1, 64));
  o.max_raw_memory_mb = unsigned(std::clamp<long long>(memory / (1 << 20), 64, 1 << 20));
  rc = r->unpack();
  if (rc == LIBRAW_SUCCESS && errors.count == 0) rc = r->dcraw_process();
  if (errors.count > 0)
    return Fail(errors.offset < 0 ? std::string(kVXFileEndsEarly)
                                  : "the raw data is damaged (at byte " + std::to_string(errors.offset) + ")");
  if (rc != LIBRAW_SUCCESS) return Fail(std::string("the raw cannot be developed (") + libraw_strerror(rc) + ")");

  // The developed image (its size after half-size, a Fuji rotation or non-square pixels).
  const libraw_image_sizes_t& sz = r->imgdata.sizes;
  const int w = sz.iwidth, h = sz.iheight, colors = r->imgdata.idata.colors == 1 ? 1 : 3;
  if (!r->imgdata.image || w <= 0 || h <= 0) return Fail("the developed raw has no size");
  const std::size_t bytes = std::size_t(w) * std::size_t(h) * std::size_t(colors) * 2;
  if (ftruncate(vxraw::kImageFd, off_t(bytes)) != 0) return Fail("no room for the developed image");
  void* out = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, vxraw::kImageFd, 0);
  if (out == MAP_FAILED) return Fail("no room for the developed image");
  const ushort* curve = r->OutputCurve();
  auto* px = static_cast<std::uint16_t*>(out);
  for (int y = 0; y < h; ++y) {
    const ushort(*src)[4] = r->imgdata.image + std::size_t(y) * std::size_t(w);
    std::uint16_t* row = px + std::size_t(y) * std::size_t(w) * std::size_t(colors);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < colors; ++c) row[x * colors + c] = curve[src[x][c]];
  }
  munmap(out, bytes);
  Say("done " + std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(colors) + "\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  TArgs a;
  if (!ParseArgs(argc, argv, a)) {
    std::fprintf(stderr, "usage: vistrel-raw identify|develop SIZE OFFSET [--half] [--threads N]\n");
    return 2;
  }
  try {
    return Run(a);
  } catch (...) {
    return Fail("not enough memory to develop the raw");
  }
}
