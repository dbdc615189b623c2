/*
 * Translates between raw JPEG marker segments and the typed metadata fields of TIOParams, in both
 * directions. On reading, ExtractMetadata sorts each marker by its code plus the signature at the
 * start of its data, then copies the payload out. On writing, BuildMarkerList starts from the
 * saved markers and passes the fields through Replace, so an edited block takes the place of the
 * old one. Both directions share the signature predicates and ParseResources, which cuts a
 * Photoshop block into its resources. The order of steps in BuildMarkerList matters, because
 * insert positions are computed from the list as built so far.
 */
#include "suite/io/jpeg/jpeg_metadata.h"

#include "suite/io/colorio.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vxjpeg {
namespace {

constexpr std::uint8_t kAPP1 = 0xE1, kAPP2 = 0xE2, kAPP13 = 0xED, kAPP0 = 0xE0, kAPP14 = 0xEE, kCOM = 0xFE;
// The literal adds its own terminator, so sizeof would give 7; code using this signature passes 6.
// The signatures below are used with sizeof, which counts their one terminating zero.
constexpr char kExifSig[] = "Exif\0\0";               // 6 bytes
constexpr char kXmpSig[] = "http://ns.adobe.com/xap/1.0/";  // + terminating zero
constexpr char kPhotoshopSig[] = "Photoshop 3.0";     // + terminating zero
constexpr char kIccSig[] = "ICC_PROFILE";             // + terminating zero

bool StartsWith(const std::vector<std::uint8_t>& d, const char* sig, std::size_t n) {
  return d.size() >= n && std::memcmp(d.data(), sig, n) == 0;
}
bool IsExif(const TIOMarker& m) { return m.Marker == kAPP1 && StartsWith(m.Data, kExifSig, 6); }
bool IsXmp(const TIOMarker& m) { return m.Marker == kAPP1 && StartsWith(m.Data, kXmpSig, sizeof kXmpSig); }
bool IsPhotoshop(const TIOMarker& m) {
  return m.Marker == kAPP13 && StartsWith(m.Data, kPhotoshopSig, sizeof kPhotoshopSig);
}
bool IsIcc(const TIOMarker& m) { return m.Marker == kAPP2 && StartsWith(m.Data, kIccSig, sizeof kIccSig); }
bool IsLibraryHeader(const TIOMarker& m) {
  return (m.Marker == kAPP0 && StartsWith(m.Data, "JFIF\0", 5)) ||
         (m.Marker == kAPP14 && StartsWith(m.Data, "Adobe", 5));
}

// Bounded reads of the TIFF structure inside an EXIF block.
struct TiffView {
  const std::uint8_t* p;
  std::size_t n;
  bool le;
  bool U16(std::size_t off, std::uint32_t& v) const {
    // Testing off > n first keeps n - off from wrapping, so an arbitrary offset read from the file
    // is rejected rather than overflowing a sum.
    if (off > n || n - off < 2) return false;
    v = le ? p[off] | p[off + 1] << 8 : p[off] << 8 | p[off + 1];
    return true;
  }
  bool U32(std::size_t off, std::uint32_t& v) const {
    if (off > n || n - off < 4) return false;
    v = le ? std::uint32_t(p[off]) | std::uint32_t(p[off + 1]) << 8 | std::uint32_t(p[off + 2]) << 16 |
                 std::uint32_t(p[off + 3]) << 24
           : std::uint32_t(p[off]) << 24 | std::uint32_t(p[off + 1]) << 16 | std::uint32_t(p[off + 2]) << 8 |
                 std::uint32_t(p[off + 3]);
    return true;
  }
};

// Photoshop image resources: "8BIM", id, padded Pascal name, size, data padded to even.
struct Resource {
  std::uint16_t id;
  std::size_t start, end;       // whole resource within the block
  std::size_t dataStart, dataSize;
};

// Stops at the first resource that is malformed or runs past the block and returns those before
// it, so a damaged tail does not lose the earlier ones.
std::vector<Resource> ParseResources(const std::vector<std::uint8_t>& b) {
  std::vector<Resource> out;
  std::size_t pos = 0;
  // Twelve bytes is the smallest resource: 4 signature, 2 id, 2 for an empty padded name and 4 for
  // the size.
  while (pos + 12 <= b.size() && std::memcmp(&b[pos], "8BIM", 4) == 0) {
    Resource r{};
    r.start = pos;
    r.id = std::uint16_t(b[pos + 4] << 8 | b[pos + 5]);
    std::size_t q = pos + 6;
    const std::size_t nameLen = b[q];
    // The length byte and the name together are padded to even: a name of 0 takes 2 bytes, of 3
    // takes 4, and of 4 takes 6.
    q += (nameLen + 2) & ~std::size_t(1);
    if (q + 4 > b.size()) break;
    const std::size_t size = std::size_t(b[q]) << 24 | std::size_t(b[q + 1]) << 16 | std::size_t(b[q + 2]) << 8 | b[q + 3];
    q += 4;
    if (size > b.size() - q) break;
    r.dataStart = q;
    r.dataSize = size;
    q += (size + 1) & ~std::size_t(1);
    // The padding byte of an odd-sized last resource may be absent, so the end is held to the
    // block's size.
    r.end = std::min(q, b.size());
    out.push_back(r);
    pos = r.end;
  }
  return out;
}

void AppendIptcResource(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& iptc) {
  const std::uint8_t head[] = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0};
  out.insert(out.end(), head, head + sizeof head);
  const std::uint32_t n = std::uint32_t(iptc.size());
  const std::uint8_t size[] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)};
  out.insert(out.end(), size, size + 4);
  out.insert(out.end(), iptc.begin(), iptc.end());
  // The size field written above holds the unpadded length; the padding byte is not counted in it.
  if (n & 1) out.push_back(0);
}

// Replaces the first marker matching pred with m (dropping later ones), or inserts m at pos.
template <class Pred>
void Replace(std::vector<TIOMarker>& list, Pred pred, TIOMarker m, std::size_t insertAt) {
  bool done = false;
  for (auto it = list.begin(); it != list.end();) {
    if (pred(*it)) {
      if (!done) {
        *it = m;
        done = true;
        ++it;
      } else {
        it = list.erase(it);
      }
    } else {
      ++it;
    }
  }
  // The insert position is used only when nothing matched, and then nothing was erased either, so
  // an index the caller computed beforehand still fits.
  if (!done) list.insert(list.begin() + std::ptrdiff_t(std::min(insertAt, list.size())), std::move(m));
}

TIOMarker MakeMarker(std::uint8_t code, const char* sig, std::size_t sigLen, const std::uint8_t* data, std::size_t n) {
  TIOMarker m;
  m.Marker = code;
  m.Data.assign(sig, sig + sigLen);
  m.Data.insert(m.Data.end(), data, data + n);
  return m;
}

}  // namespace

// xres, yres and unit may be changed even when the result is false, so callers should pass
// temporaries and copy them on success.
bool ParseExifResolution(const std::vector<std::uint8_t>& exif, double& xres, double& yres, int& unit) {
  if (exif.size() < 14 || std::memcmp(exif.data(), kExifSig, 6) != 0) return false;
  // Offsets in the TIFF structure count from its byte-order mark, so the view starts after the 6
  // signature bytes.
  TiffView t{exif.data() + 6, exif.size() - 6, false};
  if (t.p[0] == 'I' && t.p[1] == 'I') t.le = true;
  else if (!(t.p[0] == 'M' && t.p[1] == 'M')) return false;
  std::uint32_t magic, ifd, count;
  if (!t.U16(2, magic) || magic != 42 || !t.U32(4, ifd) || !t.U16(ifd, count)) return false;
  bool haveX = false, haveY = false;
  unit = 2;
  for (std::uint32_t i = 0; i < count && i < 1000; ++i) {
    // A directory is a 2-byte entry count followed by 12-byte entries; with ifd 8, entry 1 starts
    // at 8 + 2 + 12 = 22.
    const std::size_t e = std::size_t(ifd) + 2 + std::size_t(i) * 12;
    std::uint32_t tag, type, n, value;
    if (!t.U16(e, tag) || !t.U16(e + 2, type) || !t.U32(e + 4, n) || !t.U32(e + 8, value)) return false;
    if ((tag == 282 || tag == 283) && type == 5 && n >= 1) {  // RATIONAL at an offset
      std::uint32_t num, den;
      if (!t.U32(value, num) || !t.U32(std::size_t(value) + 4, den) || den == 0) continue;
      (tag == 282 ? xres : yres) = double(num) / double(den);
      (tag == 282 ? haveX : haveY) = true;
    } else if (tag == 296 && type == 3 && n == 1) {
      std::uint32_t u;
      // A SHORT sits in the first two bytes of the value field. In big-endian data a unit of 2
      // would read as 0x00020000 through the 32-bit value, hence the separate read; it cannot fail
      // because U32 succeeded at the same offset.
      t.U16(e + 8, u);
      unit = int(u);
    }
  }
  return haveX && haveY;
}

void ExtractMetadata(TIOParams& p) {
  std::vector<std::pair<int, const TIOMarker*>> icc;
  for (const TIOMarker& m : p.JPEG_MarkerList) {
    if (IsExif(m) && p.EXIF_Data.empty()) {
      // The EXIF block keeps its signature, unlike XMP and Photoshop data, which are stored
      // without theirs.
      p.EXIF_Data = m.Data;
      double x = 0, y = 0;
      int unit = 2;
      if (ParseExifResolution(m.Data, x, y, unit)) {
        p.EXIF_XResolution = x;
        p.EXIF_YResolution = y;
        p.EXIF_ResolutionUnit = unit;
      }
    } else if (IsXmp(m) && p.XMP_Info.empty()) {
      p.XMP_Info.assign(m.Data.begin() + sizeof kXmpSig, m.Data.end());
    } else if (IsPhotoshop(m) && p.PhotoshopResources.empty()) {
      p.PhotoshopResources.assign(m.Data.begin() + sizeof kPhotoshopSig, m.Data.end());
      for (const Resource& r : ParseResources(p.PhotoshopResources))
        if (r.id == 0x0404) {
          p.IPTC_Data.assign(p.PhotoshopResources.begin() + std::ptrdiff_t(r.dataStart),
                             p.PhotoshopResources.begin() + std::ptrdiff_t(r.dataStart + r.dataSize));
          break;
        }
    } else if (IsIcc(m) && m.Data.size() >= sizeof kIccSig + 2) {
      // The byte after the signature is the chunk's number and the next one the chunk count. The
      // pointers stay valid because the marker list is not modified here.
      icc.push_back({m.Data[sizeof kIccSig], &m});
    } else if (m.Marker == kCOM && p.JPEG_Comment.empty()) {
      p.JPEG_Comment.assign(m.Data.begin(), m.Data.end());
    }
  }
  // ICC profiles span APP2 chunks numbered from 1; assemble them in order.
  std::sort(icc.begin(), icc.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < icc.size(); ++i) {
    // A gap or a duplicate number discards the whole profile: chunks 1 and 3 fail at i = 1, where
    // 2 is expected.
    if (icc[i].first != int(i) + 1) {
      p.InputICCProfile.clear();
      break;
    }
    const auto& d = icc[i].second->Data;
    p.InputICCProfile.insert(p.InputICCProfile.end(), d.begin() + sizeof kIccSig + 2, d.end());
  }
}

std::vector<TIOMarker> BuildMarkerList(const TIOParams& p, const std::vector<std::uint8_t>& icc) {
  std::vector<TIOMarker> list;
  for (const TIOMarker& m : p.JPEG_MarkerList)
    if (!IsLibraryHeader(m) && !IsIcc(m)) list.push_back(m);  // the profile comes from the image
  const bool listWasEmpty = list.empty();

  // A segment's 16-bit length includes its own 2 bytes, leaving 65533 for data. A larger block is
  // skipped, and any older marker of its kind stays in the list.
  if (!p.EXIF_Data.empty() && p.EXIF_Data.size() <= 65533) {
    TIOMarker m{kAPP1, p.EXIF_Data};
    if (!StartsWith(m.Data, kExifSig, 6)) m = MakeMarker(kAPP1, kExifSig, 6, p.EXIF_Data.data(), p.EXIF_Data.size());
    Replace(list, IsExif, m, 0);
  }
  if (!p.XMP_Info.empty() && p.XMP_Info.size() + sizeof kXmpSig <= 65533) {
    auto m = MakeMarker(kAPP1, kXmpSig, sizeof kXmpSig, reinterpret_cast<const std::uint8_t*>(p.XMP_Info.data()),
                        p.XMP_Info.size());
    // A new XMP block goes right after the last EXIF marker, or to the front when there is none.
    std::size_t at = 0;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (IsExif(list[i])) at = i + 1;
    Replace(list, IsXmp, m, at);
  }
  // Otherwise the saved Photoshop marker passes through unchanged.
  if (p.IPTC_Changed || (!p.IPTC_Data.empty() && listWasEmpty)) {
    // Keep the other Photoshop resources; swap the IPTC one.
    std::vector<std::uint8_t> block;
    // Set at the first IPTC resource, so the new data takes that position and further IPTC
    // resources are dropped. With empty IPTC_Data they are all removed.
    bool placed = false;
    for (const Resource& r : ParseResources(p.PhotoshopResources)) {
      if (r.id == 0x0404) {
        if (!placed && !p.IPTC_Data.empty()) AppendIptcResource(block, p.IPTC_Data);
        placed = true;
      } else {
        block.insert(block.end(), p.PhotoshopResources.begin() + std::ptrdiff_t(r.start),
                     p.PhotoshopResources.begin() + std::ptrdiff_t(r.end));
      }
    }
    if (!placed && !p.IPTC_Data.empty()) AppendIptcResource(block, p.IPTC_Data);
    if (block.empty()) {
      std::erase_if(list, IsPhotoshop);
    } else if (block.size() + sizeof kPhotoshopSig <= 65533) {
      Replace(list, IsPhotoshop, MakeMarker(kAPP13, kPhotoshopSig, sizeof kPhotoshopSig, block.data(), block.size()),
              list.size());
    }
  }
  if (p.Annotations.size() >= 8 && p.Annotations.size() <= 65533) {
    // Annotations have no fixed signature here; an APP1 marker counts as the same kind when its
    // first 8 bytes equal those of the new block.
    const auto sameKind = [&](const TIOMarker& m) {
      return m.Marker == kAPP1 && m.Data.size() >= 8 && std::equal(p.Annotations.begin(), p.Annotations.begin() + 8, m.Data.begin());
    };
    Replace(list, sameKind, TIOMarker{kAPP1, p.Annotations}, list.size());
  }
  if (!p.JPEG_Comment.empty() && p.JPEG_Comment.size() <= 65533) {
    TIOMarker m{kCOM, std::vector<std::uint8_t>(p.JPEG_Comment.begin(), p.JPEG_Comment.end())};
    bool found = false;
    for (auto& old : list)
      if (old.Marker == kCOM) {
        old = m;  // the first comment is the one shown as JPEG_Comment
        found = true;
        break;
      }
    if (!found) list.push_back(m);
  }
  if (!icc.empty()) {
    // The profile's chunks follow the EXIF and XMP blocks, where other writers put them.
    std::size_t at = 0;
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].Marker == kAPP0 || list[i].Marker == kAPP1) at = i + 1;
    std::vector<TIOMarker> chunks;
    for (auto& c : JpegICCChunks(icc)) chunks.push_back(TIOMarker{kAPP2, std::move(c)});
    list.insert(list.begin() + std::ptrdiff_t(at), chunks.begin(), chunks.end());
  }
  return list;
}

}  // namespace vxjpeg
