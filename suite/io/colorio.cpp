#include "suite/io/colorio.h"

#include <cstring>

#include "suite/bitmap/orientation.h"
#include "suite/io/formats.h"

namespace {

constexpr std::size_t kExifHeader = 6;  // "Exif\0\0"

// The TIFF structure of an EXIF block, every offset checked before it is used.
class TExifBlock {
public:
  explicit TExifBlock(const std::vector<std::uint8_t>& exif) : fExif(exif) {
    const std::size_t n = exif.size();
    if (n < kExifHeader + 8 || std::memcmp(exif.data(), "Exif\0\0", kExifHeader) != 0) return;
    const std::uint8_t* t = exif.data() + kExifHeader;
    if (t[0] == 'I' && t[1] == 'I') fLittle = true;
    else if (t[0] != 'M' || t[1] != 'M') return;
    fSize = n - kExifHeader;
  }
  bool LittleEndian() const { return fLittle; }
  // The first directory's offset, or 0 when the block is not one.
  std::size_t FirstDirectory() const { return fSize ? Directory(U32(4)) : 0; }
  // A directory's offset when its entry count and entries are inside the block, else 0.
  std::size_t Directory(std::size_t at) const {
    if (at < 8 || at + 2 > fSize || at + 2 + 12 * std::size_t(U16(at)) + 4 > fSize) return 0;
    return at;
  }
  // The offset of the entry of tag in the directory at ifd, or 0.
  std::size_t Entry(std::size_t ifd, std::uint16_t tag) const {
    if (!ifd) return 0;
    for (std::size_t i = 0, n = U16(ifd); i < n; ++i)
      if (U16(ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i;
    return 0;
  }
  // The offset of the link to the directory after the one at ifd.
  std::size_t NextLink(std::size_t ifd) const { return ifd + 2 + 12 * std::size_t(U16(ifd)); }
  // An entry of one SHORT or LONG value, held in the entry itself.
  bool OneNumber(std::size_t e) const { return e && (U16(e + 2) == 3 || U16(e + 2) == 4) && U32(e + 4) == 1; }
  std::uint32_t U16(std::size_t at) const {
    const std::uint8_t* t = fExif.data() + kExifHeader;
    return fLittle ? std::uint32_t(t[at] | t[at + 1] << 8) : std::uint32_t(t[at] << 8 | t[at + 1]);
  }
  std::uint32_t U32(std::size_t at) const {
    return fLittle ? (U16(at) | U16(at + 2) << 16) : (U16(at) << 16 | U16(at + 2));
  }
  // Stores v in bytes (2 or 4) at offset at of exif, the block this one reads, in its order.
  void Put(std::vector<std::uint8_t>& exif, std::size_t at, int bytes, std::uint32_t v) const {
    std::uint8_t* t = exif.data() + kExifHeader + at;
    for (int i = 0; i < bytes; ++i) t[fLittle ? i : bytes - 1 - i] = std::uint8_t(v >> (8 * i));
  }

private:
  const std::vector<std::uint8_t>& fExif;
  std::size_t fSize = 0;  // of the TIFF structure; 0 when the block is not one
  bool fLittle = false;
};

// Offset in exif of the value of the orientation entry of the first directory, or 0.
std::size_t OrientationValueOffset(const std::vector<std::uint8_t>& exif, bool& littleEndian) {
  TExifBlock block(exif);
  littleEndian = block.LittleEndian();
  const std::size_t e = block.Entry(block.FirstDirectory(), 0x0112);
  // Type SHORT, one value, held in the entry itself.
  return e && block.U16(e + 2) == 3 && block.U32(e + 4) == 1 ? kExifHeader + e + 8 : 0;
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

void FitExifToImage(std::vector<std::uint8_t>& exif, int width, int height) {
  TExifBlock block(exif);
  const std::size_t ifd0 = block.FirstDirectory();
  if (!ifd0) return;
  // The second directory holds the thumbnail: unlinked, so nothing shows the old picture.
  block.Put(exif, block.NextLink(ifd0), 4, 0);
  const std::size_t pointer = block.Entry(ifd0, 0x8769);
  if (!block.OneNumber(pointer)) return;
  const std::size_t exifIfd = block.Directory(block.U32(pointer + 8));
  const std::uint32_t size[] = {std::uint32_t(width), std::uint32_t(height)};
  for (int i = 0; i < 2; ++i) {
    const std::size_t e = block.Entry(exifIfd, std::uint16_t(0xA002 + i));  // PixelX/YDimension
    const int bytes = block.OneNumber(e) ? (block.U16(e + 2) == 3 ? 2 : 4) : 0;
    if (bytes == 4 || (bytes == 2 && size[i] <= 0xFFFF)) block.Put(exif, e + 8, bytes, size[i]);
  }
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
