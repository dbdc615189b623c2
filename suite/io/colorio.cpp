#include "suite/io/colorio.h"

#include <cstring>

#include "suite/bitmap/orientation.h"
#include "suite/io/formats.h"

namespace {

constexpr std::size_t kExifHeader = 6;  // "Exif\0\0"

// Offset in exif of the value of the orientation entry of the first directory, or 0.
std::size_t OrientationValueOffset(const std::vector<std::uint8_t>& exif, bool& littleEndian) {
  const std::size_t n = exif.size();
  if (n < kExifHeader + 8 || std::memcmp(exif.data(), "Exif\0\0", kExifHeader) != 0) return 0;
  const std::uint8_t* t = exif.data() + kExifHeader;
  const std::size_t size = n - kExifHeader;
  if (t[0] == 'I' && t[1] == 'I') littleEndian = true;
  else if (t[0] == 'M' && t[1] == 'M') littleEndian = false;
  else return 0;
  auto u16 = [&](std::size_t at) {
    return littleEndian ? std::uint32_t(t[at] | t[at + 1] << 8) : std::uint32_t(t[at] << 8 | t[at + 1]);
  };
  auto u32 = [&](std::size_t at) {
    return littleEndian ? (u16(at) | u16(at + 2) << 16) : (u16(at) << 16 | u16(at + 2));
  };
  const std::size_t ifd = u32(4);
  if (ifd < 8 || ifd + 2 > size) return 0;
  const std::size_t entries = u16(ifd);
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t e = ifd + 2 + 12 * i;
    if (e + 12 > size) return 0;
    // Tag 0x0112, type SHORT, one value, held in the entry itself.
    if (u16(e) == 0x0112 && u16(e + 2) == 3 && u32(e + 4) == 1) return kExifHeader + e + 8;
  }
  return 0;
}

constexpr char kIccSig[] = "ICC_PROFILE";  // with its terminating zero: 12 bytes
constexpr std::size_t kIccChunk = 65519;   // 65533 bytes of payload less the 14-byte header

}  // namespace

int ExifOrientation(const std::vector<std::uint8_t>& exif) {
  bool le = false;
  const std::size_t at = OrientationValueOffset(exif, le);
  if (at == 0) return 0;
  const int v = le ? exif[at] | exif[at + 1] << 8 : exif[at] << 8 | exif[at + 1];
  return v >= 1 && v <= 8 ? v : 0;
}

void ResetExifOrientation(std::vector<std::uint8_t>& exif) {
  bool le = false;
  const std::size_t at = OrientationValueOffset(exif, le);
  if (at == 0) return;
  exif[at] = le ? 1 : 0;
  exif[at + 1] = le ? 0 : 1;
}

bool FormatCarriesColorProfile(TIOFileType t) {
  const TVXFormat* f = FindFormat(t);
  return f && f->CarriesColorProfile;
}

void BeginColorRead(TVXBitmap& bmp) { bmp.SetColorProfile({}); }

void EndColorRead(TVXBitmap& bmp, TIOParams& p, std::vector<std::string>& warnings) {
  if (bmp.ColorProfile().IsEmpty() && !p.InputICCProfile.empty())
    bmp.SetColorProfile(TVXColorProfile::FromICC(p.InputICCProfile));
  if (!bmp.ColorProfile().IsEmpty()) {
    const TVXColorModel model = ColorModelOf(bmp.PixelFormat());
    std::string warning;
    // Lab samples carry their own definition; a profile beside them is not used.
    bmp.SetColorProfile(model == TVXColorModel::None ? TVXColorProfile() : bmp.ColorProfile().CheckedFor(model, warning));
    if (!warning.empty()) warnings.push_back(warning);
  }
  const int o = p.Orientation;
  // (A header read's empty bitmap gets the parameters of the upright image.)
  if (p.EnableAdjustOrientation && o >= 2 && o <= 8) {
    if (!bmp.IsEmpty()) OrientBitmap(bmp, o);
    if (o >= 5) {
      std::swap(p.Width, p.Height);
      std::swap(p.OriginalWidth, p.OriginalHeight);
      std::swap(p.DpiX, p.DpiY);
    }
    ResetExifOrientation(p.EXIF_Data);
    p.TIFF_Orientation = 1;
    p.Orientation = 1;
  }
}

TVXBitmap& ColorForWrite(TVXBitmap& bmp, TIOFileType fileType, std::unique_ptr<TVXBitmap>& holder) {
  if (bmp.ColorProfile().IsEmpty() || FormatCarriesColorProfile(fileType)) return bmp;
  holder = std::make_unique<TVXBitmap>();
  holder->Assign(&bmp);
  ConvertToSRGB(*holder);
  return *holder;
}

std::vector<std::vector<std::uint8_t>> JpegICCChunks(const std::vector<std::uint8_t>& icc) {
  std::vector<std::vector<std::uint8_t>> chunks;
  const std::size_t count = (icc.size() + kIccChunk - 1) / kIccChunk;
  if (count == 0 || count > 255) return chunks;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t from = i * kIccChunk, n = std::min(kIccChunk, icc.size() - from);
    std::vector<std::uint8_t> c(kIccSig, kIccSig + sizeof kIccSig);
    c.push_back(std::uint8_t(i + 1));
    c.push_back(std::uint8_t(count));
    c.insert(c.end(), icc.begin() + std::ptrdiff_t(from), icc.begin() + std::ptrdiff_t(from + n));
    chunks.push_back(std::move(c));
  }
  return chunks;
}
