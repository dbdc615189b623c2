#pragma once
// The suite's raster image: TVXBitmap, its pixel formats, colour records, storage kinds
// (memory, fragments, temporary file, platform bitmap) and the process-wide settings.
//
// All pixel access goes through Scanline(row): row 0 is the top row of the picture,
// rows are padded to 4 bytes and are not guaranteed to be adjacent. For a bitmap stored in
// a temporary file (Location() == vxFile) only the pointer of the latest Scanline call is
// valid; GetRow/FreeRow keep several rows mapped at once.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/dib.h"
#include "platform/core/exception.h"
#include "platform/core/tempfile.h"
#include "platform/core/tobject.h"
#include "platform/core/tset.h"
#include "suite/bitmap/colorprofile.h"
#include "suite/bitmap/ioparams.h"
#include "suite/bitmap/progress.h"

enum TVXPixelFormat {
  vxNull, vx1g, vx8p, vx8g, vx16g, vx24RGB, vx32f, vxCMYK, vx48RGB, vxCIELab, vx32RGB
};
using TVXPixelFormats = TSet<TVXPixelFormat>;

enum TVXLocation { vxMemory, vxFile, vxTBitmap };
enum TVXMemoryAllocator { vxmaVCL, vxmaSystem, vxmaAuto };
enum TVXBitmapOrigin { vxboBOTTOMLEFT, vxboTOPLEFT };
enum TVXDataAccess { vxdRead, vxdWrite };
using TVXDataAccessSet = TSet<TVXDataAccess>;
enum TVXDitherMethod { vxThreshold, vxOrdered, vxFloydSteinberg };
enum TVXAlphaLocation { iaAlphaChannel, iaRGBA };
enum TVXHAlign { vxhLeft, vxhCenter, vxhRight };
enum TVXVAlign { vxvTop, vxvCenter, vxvBottom };
enum TVXMergeMethod { vxmmReplaceWithSrc, vxmmAlphaBlend };
enum TVXUpdateReason { vxurDefault, vxurImageEdited, vxurIO, vxurZoomed, vxurComponentStuffChanged };

enum TResampleFilter {
  rfNone, rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest, rfLinear,
  rfFastLinear, rfBilinear, rfBicubic, rfProjectBW, rfProjectWB,
  rfWICNearestNeighbor, rfWICLinear, rfWICCubic, rfWICFant, rfWICCubicHQ
};

#pragma pack(push, 1)
struct TRGB { std::uint8_t b, g, r; friend bool operator==(const TRGB&, const TRGB&) = default; };
struct TRGBA { std::uint8_t b, g, r, a; friend bool operator==(const TRGBA&, const TRGBA&) = default; };
struct TRGB48 { std::uint16_t r, g, b; friend bool operator==(const TRGB48&, const TRGB48&) = default; };
struct TCMYK { std::uint8_t c, m, y, k; friend bool operator==(const TCMYK&, const TCMYK&) = default; };
struct TCIELab { std::uint8_t l; std::int8_t a, b; friend bool operator==(const TCIELab&, const TCIELab&) = default; };
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGB48) == 6 && sizeof(TCIELab) == 3);

// The special fill value: every pixel white, the alpha plane 0 (transparent white).
constexpr double VX_TRANSPARENT_WHITE = 536870911.0;

TRGB TColor2TRGB(TColor c);
TColor TRGB2TColor(TRGB c);
// Bits per pixel and channels of a format.
int PixelFormatBits(TVXPixelFormat f);
int PixelFormatChannels(TVXPixelFormat f);

// Process-wide settings read by the bitmap and its resamplers.
struct TVXGlobalSettings {
  std::int64_t DefMinFileSize = -1;  // < 0: derived from the physical memory
  bool AutoFragmentBitmap = true;
  bool AutoLocateOnDisk = true;
  std::filesystem::path TempPath;    // empty: the system temporary directory
  int RedToGrayCoef = 21, GreenToGrayCoef = 71, BlueToGrayCoef = 8;
  std::int64_t ImageProcThreadsMinSize = 65536;  // pixels below which resampling stays on one thread
  int ImageProcMaxThreads = 4;
  TResampleFilter DefaultResampleFilter = rfFastLinear;
  // Largest single memory block the bitmap asks for; 0 means no limit. Larger requests are
  // treated as a failed allocation (lets tests reach fragment and disk placement).
  std::int64_t MaxMemoryBlock = 0;
  // What the images held in memory may take together (VXResidentBitmapBudget); 0 means the
  // memory this process may have divided by 1.1.
  std::int64_t MaxResidentBitmapBytes = 0;
  // When on, the save options dialog converts the bitmap to the pixel format its confirmed
  // options imply. Off by default.
  bool AutoSetBitDepth = false;
};
TVXGlobalSettings& VXGlobalSettings();

// The bytes of every bitmap's memory storage (blocks, fragments, platform bitmaps), and what
// they may take together: MaxResidentBitmapBytes, by default the memory this process may have
// divided by 1.1 (the default MinFileSize). An image that would take the total past it goes to a temporary file, so that
// a second large image (a pristine copy, a job's working copy) does not exhaust the memory.
std::int64_t VXResidentBitmapBytes();
std::int64_t VXResidentBitmapBudget();

// A view (or anything) that displays a bitmap and must hear of its changes.
class IVXBitmapOwner {
public:
  virtual ~IVXBitmapOwner() = default;
  virtual void SetUpdateReason(TVXUpdateReason reason) = 0;
  virtual void Update() = 0;
  virtual void ImageChange(int changeSource) = 0;
};

// Temporary-file storage: a file (or, without disk, a memory buffer) with mapped regions.
class TVXFileBuffer {
public:
  TVXFileBuffer() = default;
  ~TVXFileBuffer() { DeAllocate(); }
  TVXFileBuffer(const TVXFileBuffer&) = delete;
  TVXFileBuffer& operator=(const TVXFileBuffer&) = delete;

  bool AllocateFile(const std::string& descriptor, bool useDisk, std::int64_t inSize);
  void DeAllocate();
  bool IsAllocated() const { return fAllocated; }
  std::int64_t Size() const { return fSize; }
  const std::filesystem::path& FileName() const { return fFile.FileName(); }

  // Buffer of inSize bytes holding the file's bytes at inPos (read when access has vxdRead).
  std::uint8_t* Map(TVXDataAccessSet access, std::int64_t inSize, std::int64_t inPos);
  // Writes the buffer back when its access has vxdWrite, then frees it. Null does nothing.
  // False when the write-back failed (a full disk): the buffer is freed all the same.
  bool UnMap(std::uint8_t* ptr);
  bool UnMapAll();
  // Copies inSize bytes at inPos of this file to the same position of dest, in 1 MiB chunks.
  bool CopyTo(TVXFileBuffer& dest, std::int64_t inSize, std::int64_t inPos);
  bool CopyFrom(const void* source, std::int64_t size, std::int64_t destPos);
  bool Read(void* dst, std::int64_t size, std::int64_t pos) const;
  void Swap(TVXFileBuffer& o) noexcept;

private:
  struct Region {
    std::int64_t pos, size;
    std::unique_ptr<std::uint8_t[]> buffer;
    TVXDataAccessSet access;
  };
  bool fAllocated = false;
  bool fUseDisk = true;
  TTemporaryFile fFile;
  std::vector<std::uint8_t> fMemStream;
  std::int64_t fSize = 0;
  std::vector<Region> fRegions;
};

class TVXBaseBitmap : public TObject {
public:
  virtual std::uint8_t* GetScanline(int row) = 0;
  virtual int BitCount() const = 0;
  virtual int Height() const = 0;
  virtual int Width() const = 0;
  virtual void SetWidth(int v) = 0;
  virtual void SetHeight(int v) = 0;
  virtual TVXPixelFormat PixelFormat() const = 0;
  virtual std::int64_t RowLen() const = 0;
  virtual TRGB* GetPaletteBuffer() = 0;
  virtual TRGB GetPalette(int index) const = 0;
  virtual void SetPalette(int index, TRGB value) = 0;
  virtual int GetPaletteLen() const = 0;
  virtual int GetPaletteUsed() const = 0;
  virtual void SetPaletteUsed(int v) = 0;
  virtual bool Allocate(int w, int h, TVXPixelFormat pf, double fillValue = -1, int alpha = 255) = 0;
  virtual bool Allocate(int w, int h, TColor fillColor, int alpha) = 0;
  virtual void Assign(TObject* source) = 0;
  virtual void AssignImage(TVXBaseBitmap* source) = 0;
  virtual void CopyPaletteTo(TVXBaseBitmap* dest) const = 0;
};

class TVXBitmap : public TVXBaseBitmap {
public:
  TVXBitmap();
  TVXBitmap(int w, int h, TVXPixelFormat pf, double fillValue = -1, int alpha = 255);
  TVXBitmap(int w, int h, TVXPixelFormat pf, int fillValue, int alpha = 255)
      : TVXBitmap(w, h, pf, double(fillValue), alpha) {}
  TVXBitmap(int w, int h, TColor fillColor, int alpha);
  explicit TVXBitmap(TObject* image);  // copy of a TVXBitmap or a platform bitmap
  TVXBitmap(TVXBitmap* image, const TRect& rect);  // inclusive rectangle of image
  ~TVXBitmap() override;

  // --- size and format
  std::uint8_t* GetScanline(int row) override { return Scanline(row); }
  int BitCount() const override { SyncDIB(); return fBitCount; }
  int ChannelCount() const { SyncDIB(); return fChannelCount; }
  int Height() const override { SyncDIB(); return fHeight; }
  int Width() const override { SyncDIB(); return fWidth; }
  void SetWidth(int v) override;
  void SetHeight(int v) override;
  TVXPixelFormat PixelFormat() const override { SyncDIB(); return fPixelFormat; }
  void SetPixelFormat(TVXPixelFormat pf);
  std::int64_t RowLen() const override { SyncDIB(); return fRowLen; }
  int BitAlignment() const { return fBitAlignment; }
  void SetBitAlignment(int a);
  TVXBitmapOrigin Origin() const { return fOrigin; }
  void SetOrigin(TVXBitmapOrigin o) { fOrigin = o; }

  bool Allocate(int w, int h, TVXPixelFormat pf, double fillValue = -1, int alpha = 255) override;
  bool Allocate(int w, int h, TColor fillColor, int alpha) override;
  // An integer fill value (a level or a TColor) with a pixel format.
  bool Allocate(int w, int h, TVXPixelFormat pf, int fillValue, int alpha = 255) {
    return Allocate(w, h, pf, double(fillValue), alpha);
  }
  bool CheckFormat(TVXPixelFormats allowed, bool autoConvert);
  void Clear() { SetWidth(0); SetHeight(0); }
  bool IsEmpty() const;
  void FreeImage(bool freeAlpha);
  void Fill(double value);
  bool Full() const { return fFull; }
  void SetFull(bool v) { fFull = v; }
  bool IsAlpha() const { return fIsAlpha; }
  void SetIsAlpha(bool v) { fIsAlpha = v; }

  // --- storage
  TVXLocation Location() const { return fLocation; }
  void SetLocation(TVXLocation loc);
  std::int64_t MinFileSize() const { return fMinFileSize; }
  void SetMinFileSize(std::int64_t v) { fMinFileSize = v; }
  TVXMemoryAllocator MemoryAllocator() const { return fMemoryAllocator; }
  void SetMemoryAllocator(TVXMemoryAllocator a);
  TVXDataAccessSet Access() const { return fAccess; }
  void SetAccess(TVXDataAccessSet a);
  std::uint8_t* Memory() const { return fLocation == vxTBitmap && fBitmap ? fBitmap->Bits() : fMemory; }
  int FragmentsCount() const { return int(fFragments.size()); }
  const TVXFileBuffer& FileBuffer() const { return fMemMap; }
  // True when row pointers stay valid across Scanline calls and several threads may read
  // and write distinct rows at once (every storage but the temporary file).
  bool RowsAreStable() const { return fLocation != vxFile; }
  // Why the latest allocation of storage failed, for a message ("Not enough memory for an
  // image of 9000 x 7000 pixels (180 MiB)", "... the temporary folder "/tmp" is full ...");
  // empty after one that succeeded.
  const std::string& StorageFailure() const { return fStorageFailure; }
  // Whether storage of `bytes` asked for now would be held in memory: at most MinFileSize, and
  // within the budget of the images held in memory together (VXResidentBitmapBudget), this
  // bitmap's present storage, which a new allocation releases first, left out.
  bool WouldHoldInMemory(std::int64_t bytes) const;
  // The bytes of this bitmap's memory storage (0 for a temporary file).
  std::int64_t ResidentBytes() const { return fResidentBytes; }

  // --- pixel access
  std::uint8_t* Scanline(int row) {
    if (fLocation == vxMemory && fFragments.empty()) {
      const int r = fOrigin == vxboTOPLEFT ? row : fHeight - 1 - row;
      return fMemory + std::int64_t(r) * fRowLen;
    }
    return ScanlineSlow(row);
  }
  std::uint8_t* GetRow(int row);
  void FreeRow(int row);
  std::uint8_t* GetSegment(int row, int col, int width);
  TRGB Pixels(int x, int y);
  void SetPixels(int x, int y, TRGB v);
  std::uint8_t Alpha(int x, int y);
  void SetAlpha(int x, int y, std::uint8_t v);

  // --- palette
  TRGB* GetPaletteBuffer() override { return fRGBPalette.data(); }
  TRGB GetPalette(int index) const override;
  void SetPalette(int index, TRGB value) override;
  int GetPaletteLen() const override { return int(fRGBPalette.size()); }
  int GetPaletteUsed() const override { return fPaletteUsed; }
  void SetPaletteUsed(int v) override { fPaletteUsed = v; }
  void CopyPaletteTo(TVXBaseBitmap* dest) const override;

  // --- alpha plane (vx8g, 0 transparent .. 255 opaque)
  TVXBitmap* AlphaChannel();
  TVXBitmap* AlphaChannelOpt() const { return fAlphaChannel.get(); }
  bool HasAlphaChannel(bool validate = false);
  void RemoveAlphaChannel(bool merge = false, TColor backgroundColor = clWhite);
  void ReplaceAlphaChannel(std::unique_ptr<TVXBitmap> value);
  std::unique_ptr<TVXBitmap> DetachAlphaChannel(bool createIfNotExists);
  void SyncAlphaChannel();
  TVXAlphaLocation AlphaLocation() const { return fAlphaLocation; }
  void SetAlphaLocation(TVXAlphaLocation v) { fAlphaLocation = v; }

  // --- copying
  void Assign(TObject* source) override { AssignEx(source, true); }
  void AssignEx(TObject* source, bool assignParams);
  void AssignImage(TVXBaseBitmap* source) override;
  void CopyRectTo(TVXBitmap* dest, int srcX, int srcY, int dstX, int dstY, int rectWidth, int rectHeight,
                  bool copyAlpha = false);
  void CopyToEx(TVXBitmap* dest, int srcX, int srcY, int dstX, int dstY, int rectWidth, int rectHeight,
                bool copyAlpha, TVXMergeMethod alphaMerge, bool ellipticalCopy);
  void MoveRegion(int x1, int y1, int x2, int y2, int dstX, int dstY, double backgroundValue, bool fillSource);
  void Resize(int newWidth, int newHeight, double backgroundValue = 0, int fillAlpha = 255,
              TVXHAlign horizAlign = vxhLeft, TVXVAlign vertAlign = vxvTop);
  // Copies into a TVXBitmap or a platform bitmap, fitted into maxW x maxH (<= 0: no limit).
  void AssignTo(TObject* dest, int maxW = 0, int maxH = 0, TResampleFilter filter = rfNone);
  // Takes over the storage of other (which becomes empty); used by resamplers and conversions.
  void SwitchStorage(TVXBitmap& other);
  // Assign without copying a pixel: other's image (its pixels where they are stored, its alpha
  // plane, palette, descriptive fields and parameters) becomes this bitmap's, and other is
  // left empty. This bitmap keeps its owner, events and storage settings. For an image read
  // on another thread and handed to the bitmap a view shows.
  void TakeOver(TVXBitmap& other);

  // --- resampling (resample.cpp); a request of StopToken ends it at its next progress report
  // (EVXStopped) with the image as it was.
  void Resample(int newWidth, int newHeight, TResampleFilter filterType = rfNone,
                bool maintainAspectRatio = false, bool shrinkOnly = false);
  void Resample(double scaleBy, TResampleFilter filterType = rfNone);

  // --- drawing
  TDIBCanvas& Canvas();
  TDIBitmap* VclBitmap();

  // --- notification
  void Changed();
  bool Modified() const { return fModified; }
  void SetModified(bool v) { if (v) Changed(); else fModified = false; }
  bool ModifiedUpdateLayer() const { return fModified_UpdateLayer; }
  void SetModifiedUpdateLayer(bool v) { fModified_UpdateLayer = v; }
  TNotifyEvent OnChanged;
  TVXProgressEvent OnProgress;
  const TVXStopToken* StopToken = nullptr;  // may be null
  IVXBitmapOwner* Owner() const { return fOwner; }
  void SetOwner(IVXBitmapOwner* o) { fOwner = o; }
  void UpdateOwner(TVXUpdateReason reason);

  // --- parameters and descriptive fields
  TIOParams& Params();
  bool ParamsEnabled() const { return fIOParams != nullptr; }
  const std::string& Filename() const { return fFilename; }
  void SetFilename(const std::string& v) { fFilename = v; }
  TIOFileType FileType() const { return fFileType; }
  void SetFileType(TIOFileType v) { fFileType = v; }
  double BlackValue() const { return fBlackValue; }
  void SetBlackValue(double v) { fBlackValue = v; }
  double WhiteValue() const { return fWhiteValue; }
  void SetWhiteValue(double v) { fWhiteValue = v; }
  TVXDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TVXDitherMethod v) { fDefaultDitherMethod = v; }
  int Contrast() const { return fContrast; }
  void SetContrast(int v) { fContrast = v; }

  // --- colour (colorprofile.h): the profile the samples are in (empty: sRGB), and the
  // profile the image is rendered to, always sRGB.
  const TVXColorProfile& ColorProfile() const { return fColorProfile; }
  void SetColorProfile(const TVXColorProfile& p) { fColorProfile = p; }
  static const TVXColorProfile& RenderColorProfile();

  // The pixels of src converted, row by row, into this bitmap's own format by SetPixelFormat's
  // rules (the rows and columns both have); src stays as it is. The profile is not applied.
  void ConvertRowsFrom(TVXBitmap& src);

private:
  std::uint8_t* ScanlineSlow(int row);
  bool AllocateBits();
  void ReleaseStorage();
  void SyncDIB() const;
  void DeriveLayout();
  void ChangeSize(int w, int h);  // keeps the top-left content, alpha plane alike
  static void CheckPlatformFormat(TVXPixelFormat pf);
  void ConvertTo(TVXPixelFormat pf);
  void CopyPixelsFrom(TVXBitmap& src);
  void CopyDescriptiveFrom(const TVXBitmap& src);
  void CopyFromDIB(TDIBitmap& dib);
  void SwapStorage(TVXBitmap& other) noexcept;
  // Writes the working row of a file-backed bitmap back; throws EFileError when the
  // temporary file does not take it. DropWorkingRow is for storage about to be freed.
  void FlushWorkingRow();
  void DropWorkingRow() noexcept;

  TVXDataAccessSet fAccess{vxdRead, vxdWrite};
  TVXFileBuffer fMemMap;
  std::uint8_t* fWorkingMap = nullptr;
  int fWorkingRow = -1;  // storage row held in fWorkingMap
  std::vector<TRGB> fRGBPalette;
  int fPaletteUsed = 256;
  std::unique_ptr<TVXBitmap> fAlphaChannel;
  std::uint8_t* fMemory = nullptr;
  std::uint8_t* fRealMemory = nullptr;
  std::unique_ptr<TDIBitmap> fBitmap;
  std::vector<std::uint8_t*> fScanlinesToUnMapPtr;
  std::vector<int> fScanlinesToUnMapRow;
  TVXBitmapOrigin fOrigin = vxboBOTTOMLEFT;
  std::string fFilename;
  TIOFileType fFileType = 0;
  mutable int fWidth = 0, fHeight = 0;
  mutable int fBitCount = 0, fChannelCount = 0;
  mutable std::int64_t fRowLen = 0;
  mutable TVXPixelFormat fPixelFormat = vxNull;
  bool fIsAlpha = false;
  TVXLocation fLocation = vxFile;
  bool fFull = false;
  bool fEncapsulatedFromTBitmap = false, fEncapsulatedFromMemory = false;
  std::int64_t fMinFileSize = 0;
  std::string fStorageFailure;
  std::int64_t fResidentBytes = 0;  // this bitmap's part of VXResidentBitmapBytes
  TVXDitherMethod fDefaultDitherMethod = vxThreshold;
  double fBlackValue = 0, fWhiteValue = 0;
  int fContrast = 0;
  TVXColorProfile fColorProfile;
  int fBitAlignment = 32;
  TVXMemoryAllocator fMemoryAllocator = vxmaAuto;
  bool fFullReallocate = true;
  bool fModified = false;
  int fRowsPerFragment = 0;
  std::vector<std::uint8_t*> fFragments;
  IVXBitmapOwner* fOwner = nullptr;
  std::unique_ptr<TIOParams> fIOParams;
  TVXAlphaLocation fAlphaLocation = iaAlphaChannel;
  bool fModified_UpdateLayer = false;
};

// Sets a bitmap's data access for a scope and puts the old one back. Putting it back releases
// the working row, which for a temporary file writes that row: Restore() reports a failure as
// EFileError, so a routine that writes rows ends with it. The destructor puts back what
// Restore has not and swallows a failure (an exception is then on its way already).
class TVXAccessScope {
public:
  TVXAccessScope(TVXBitmap& bmp, TVXDataAccessSet access) : fBmp(bmp), fOld(bmp.Access()) { bmp.SetAccess(access); }
  ~TVXAccessScope() {
    if (fRestored) return;
    try {
      fBmp.SetAccess(fOld);
    } catch (...) {
    }
  }
  void Restore() {
    fRestored = true;
    fBmp.SetAccess(fOld);
  }
  TVXAccessScope(const TVXAccessScope&) = delete;
  TVXAccessScope& operator=(const TVXAccessScope&) = delete;

private:
  TVXBitmap& fBmp;
  TVXDataAccessSet fOld;
  bool fRestored = false;
};
