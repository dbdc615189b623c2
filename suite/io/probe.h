#pragma once
// What a content probe sees: the first bytes of the data at a stream's position, a few
// structures several probes share (the first directory of a TIFF structure, the camera raw
// signatures), and reads at other offsets. The stream's position is restored by detection,
// not by the probes.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TStream;

// One entry of a TIFF directory: its type, count and first value (when it fits the entry).
struct TVXTiffEntry {
  std::uint16_t Type = 0;
  std::uint64_t Count = 0;
  std::uint64_t Value = 0;
};

// The first directory of a TIFF-structured file (TIFF or BigTIFF, either byte order).
struct TVXTiffDirectory {
  bool Valid = false;  // a valid header and a readable, non-empty first directory
  bool Little = true;
  std::map<std::uint16_t, TVXTiffEntry> Tags;
  bool Has(std::uint16_t tag) const { return Tags.count(tag) != 0; }
  const TVXTiffEntry* Find(std::uint16_t tag) const;
};

class TVXProbe {
public:
  // Reads up to 1024 bytes from the stream's current position.
  explicit TVXProbe(TStream& stream);

  TStream& Stream() const { return fStream; }
  std::int64_t Start() const { return fStart; }
  // Bytes from the start to the end of the data.
  std::int64_t Size() const { return fSize; }
  // The bytes read ahead from the start (at most 1024).
  std::size_t HeadSize() const { return fHead.size(); }
  const std::uint8_t* Head() const { return fHead.data(); }
  // Whether the bytes at off are sig.
  bool Has(std::size_t off, const char* sig, std::size_t len) const;
  bool Has(std::size_t off, const char* sig) const;
  // The byte at off, -1 past the bytes read ahead.
  int At(std::size_t off) const { return off < fHead.size() ? fHead[off] : -1; }
  // Bytes at any offset from the start; false when outside the data.
  bool ReadAt(std::int64_t off, void* dst, std::size_t len);
  // The first len bytes cut at the first zero byte.
  std::string Tag(std::size_t len) const;

  // Tests several formats share, each worked out once.
  const TVXTiffDirectory& Tiff();
  // The fixed camera signatures (byte order mark with "RO", "OR" or "RS", "FUJIFILM", ...).
  bool CameraRawSignature();
  // A camera raw in TIFF form: tag 50706 of type 1 and count 4; or tag 262 of type 3 and count 1
  // with 32803 or 34892; or tags 330 and 37398 with width and length below 200.
  bool CameraRawInTiffForm();
  // The DICOM preamble's "DICM" at offset 128.
  bool Dicom() const { return Has(128, "DICM"); }

private:
  TStream& fStream;
  std::int64_t fStart = 0;
  std::int64_t fSize = 0;
  std::vector<std::uint8_t> fHead;
  bool fTiffRead = false;
  TVXTiffDirectory fTiff;
  int fRawSignature = -1;  // -1: not tested yet
};

// A little-endian (le) or big-endian number of n bytes at p.
std::uint64_t VXProbeNumber(const std::uint8_t* p, int n, bool le);
