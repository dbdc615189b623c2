#pragma once
// The parameters of the file last read or written: the general part, then one group per
// format. A codec reads its group's options when writing and fills the general part and
// its group when reading. The struct is a plain value: copying it (or Assign) copies every
// option and every metadata block.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/tobject.h"

using TIOFileType = int;

// Format codes.
constexpr TIOFileType ioUnknown = 0;
constexpr TIOFileType ioTIFF = 1;
constexpr TIOFileType ioGIF = 2;
constexpr TIOFileType ioJPEG = 3;
constexpr TIOFileType ioPCX = 4;
constexpr TIOFileType ioBMP = 5;
constexpr TIOFileType ioICO = 6;
constexpr TIOFileType ioCUR = 7;
constexpr TIOFileType ioPNG = 8;
constexpr TIOFileType ioWMF = 9;
constexpr TIOFileType ioEMF = 10;
constexpr TIOFileType ioTGA = 11;
constexpr TIOFileType ioPXM = 12;
constexpr TIOFileType ioJP2 = 13;
constexpr TIOFileType ioJ2K = 14;
constexpr TIOFileType ioAVI = 15;
constexpr TIOFileType ioWBMP = 16;
constexpr TIOFileType ioPS = 17;
constexpr TIOFileType ioPDF = 18;
constexpr TIOFileType ioDCX = 19;
constexpr TIOFileType ioRAW = 20;
constexpr TIOFileType ioBMPRAW = 21;
constexpr TIOFileType ioWMV = 22;
constexpr TIOFileType ioMPEG = 23;
constexpr TIOFileType ioPSD = 24;
constexpr TIOFileType ioVXV = 25;
constexpr TIOFileType ioVXN = 26;
constexpr TIOFileType ioALL = 27;
constexpr TIOFileType ioDICOM = 28;
constexpr TIOFileType ioWIC = 29;  // HD Photo
constexpr TIOFileType ioSVG = 31;
constexpr TIOFileType ioDDS = 32;
constexpr TIOFileType ioHEIF = 33;
constexpr TIOFileType ioWEBP = 34;
constexpr TIOFileType ioOTHER = 99;
constexpr TIOFileType ioArchive = 8292;

// ---- JPEG
enum TIOJPEGColorSpace { ioJPEG_RGB, ioJPEG_GRAYLEV, ioJPEG_YCbCr, ioJPEG_CMYK, ioJPEG_YCbCrK };
enum TIOJPEGDCTMethod { ioJPEG_ISLOW, ioJPEG_IFAST, ioJPEG_FLOAT };
enum TIOJPEGScale { ioJPEG_FULLSIZE, ioJPEG_HALF, ioJPEG_QUARTER, ioJPEG_EIGHTH, ioJPEG_AUTOCALC };
enum TIOJPEGCromaSubsampling { ioJPEG_411, ioJPEG_422, ioJPEG_444 };

// One saved JPEG marker (APPn, COM): its code (0xE0..0xEF, 0xFE) and its payload without the
// marker bytes and length field.
struct TIOMarker {
  std::uint8_t Marker = 0;
  std::vector<std::uint8_t> Data;
  friend bool operator==(const TIOMarker&, const TIOMarker&) = default;
};

// ---- PNG
enum TIOPNGFilter { ioPNG_FILTER_NONE, ioPNG_FILTER_SUB, ioPNG_FILTER_PAETH };

// ---- TIFF
enum TIOTIFFCompression {
  ioTIFF_UNCOMPRESSED, ioTIFF_CCITT1D, ioTIFF_G3FAX1D, ioTIFF_G3FAX2D, ioTIFF_G4FAX, ioTIFF_LZW,
  ioTIFF_OLDJPEG, ioTIFF_JPEG, ioTIFF_PACKBITS, ioTIFF_ZIP, ioTIFF_DEFLATE, ioTIFF_UNKNOWN
};
enum TIOTIFFPhotometInterpret {
  ioTIFF_WHITEISZERO, ioTIFF_BLACKISZERO, ioTIFF_RGB, ioTIFF_RGBPALETTE, ioTIFF_TRANSPMASK,
  ioTIFF_CMYK, ioTIFF_YCBCR, ioTIFF_CIELAB
};

// ---- BMP
enum TIOBMPCompression { ioBMP_UNCOMPRESSED, ioBMP_RLE };

// ---- JPEG 2000
enum TIOJ2000ColorSpace { ioJ2000_GRAYLEV, ioJ2000_RGB, ioJ2000_YCbCr };

// ---- PDF (combo order of the options dialog)
enum TIOPDFCompression { ioPDF_UNCOMPRESSED, ioPDF_RLE, ioPDF_G4FAX, ioPDF_G3FAX2D, ioPDF_JPEG, ioPDF_LZW };
enum TIOPDFPaperSize {
  iopA0, iopA1, iopA2, iopA3, iopA4, iopA5, iopA6, iopB5, iopLetter, iopLegal, iopLedger, iopTabloid, iopAuto
};
enum TIOPDFPaperLayout { ioPortrait, ioLandscape };

// ---- HEIF
enum TIOHEIFCompression { ioHEIF_HEVC, ioHEIF_AV1 };

// ---- Targa
enum TIOTGACompression { ioTGA_UNCOMPRESSED, ioTGA_RLE };

// ---- portable pixmaps: the kind a save writes
enum TIOPXMKind { ioPXM_ByContent, ioPXM_Bitmap, ioPXM_Greymap, ioPXM_Pixmap };

struct TIOParams {
  // ---- general part (in declaration order)
  int BitsPerSample = 8;
  std::string Filename;
  int SamplesPerPixel = 3;
  int Width = 0;
  int Height = 0;
  bool AutoScaleImport = false;
  int LoadToWidth = -1;
  int LoadToHeight = -1;
  TIOFileType FileType = 0;
  int ImageCount = 1;
  bool GetThumbnail = false;
  bool GetMetaData = true;
  bool IsResource = false;
  // When true, a load turns the pixels upright as the file's orientation says (Orientation
  // below) and leaves the orientation 1 in the metadata, so that a save writes upright pixels
  // marked 1. Views turn it on for their IO; a bare IO keeps the pixels as stored.
  bool EnableAdjustOrientation = false;
  int OriginalWidth = 0;
  int OriginalHeight = 0;
  int DpiX = 96;
  int DpiY = 96;
  bool DpiStored = false;  // filled on read: the file gave the resolution (else DpiX/Y are defaults)
  int ImageIndex = 0;
  // Input colour profile (ICC) of the file last read, empty when none. The IO gives it to
  // the bitmap (TVXBitmap::ColorProfile), which is what a save writes.
  std::vector<std::uint8_t> InputICCProfile;
  // Filled on read: the orientation the file stores (EXIF or TIFF, 1..8), 0 when it stores
  // none; 1 after the load turned the pixels upright. A codec whose library applies the
  // file's rotation itself leaves it 0.
  int Orientation = 0;

  // ---- metadata blocks kept across a JPEG-to-JPEG save
  // EXIF as the payload of the JPEG APP1 block: "Exif\0\0" followed by the TIFF structure.
  std::vector<std::uint8_t> EXIF_Data;
  // EXIF resolution (0 when absent) and unit (2 inches, 3 centimetres), read for the dpi fallback.
  double EXIF_XResolution = 0;
  double EXIF_YResolution = 0;
  int EXIF_ResolutionUnit = 2;
  std::string XMP_Info;                       // the XMP packet (UTF-8 XML), empty when none
  std::vector<std::uint8_t> IPTC_Data;        // the IPTC-NAA records (the 8BIM 0x0404 resource body)
  bool IPTC_Changed = false;                  // set by whoever edits IPTC_Data
  std::vector<std::uint8_t> PhotoshopResources;  // the whole 8BIM resource block of APP13, if any
  std::vector<std::uint8_t> Annotations;      // the suite's own annotation block, opaque here

  // ---- JPEG
  int JPEG_Quality = 80;
  TIOJPEGColorSpace JPEG_ColorSpace = ioJPEG_YCbCr;
  TIOJPEGDCTMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  bool JPEG_OptimalHuffman = false;
  int JPEG_Smooth = 0;
  bool JPEG_Progressive = false;
  TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
  TIOJPEGCromaSubsampling JPEG_CromaSubsampling = ioJPEG_411;
  // The markers read from the file (APP0..APP15, COM), in file order; written back on save.
  std::vector<TIOMarker> JPEG_MarkerList;
  std::string JPEG_Comment;  // first COM marker as text, empty when none

  // ---- PNG
  bool PNG_Interlaced = false;
  TIOPNGFilter PNG_Filter = ioPNG_FILTER_NONE;
  int PNG_Compression = 5;            // 0 none .. 9 max
  TColor PNG_Background = clWhite;
  bool PNG_HasBackground = false;     // filled on read: a bKGD chunk was present
  std::vector<std::string> PNG_TextKeys, PNG_TextValues;

  // ---- TIFF
  TIOTIFFCompression TIFF_Compression = ioTIFF_UNCOMPRESSED;
  TIOTIFFPhotometInterpret TIFF_PhotometInterpret = ioTIFF_RGB;
  int TIFF_ImageIndex = 0;
  int TIFF_ImageCount = 0;            // filled on read
  std::string TIFF_DocumentName, TIFF_ImageDescription, TIFF_PageName;
  int TIFF_PageNumber = -1;           // -1: not written
  int TIFF_PageCount = -1;
  int TIFF_JPEGQuality = 80;
  int TIFF_Orientation = 1;
  int TIFF_PlanarConf = 1;            // filled on read: 1 chunky, 2 planar

  // ---- GIF
  int GIF_ImageIndex = 0;
  int GIF_ImageCount = 0;             // filled on read
  bool GIF_FlagTranspColor = false;
  TColor GIF_TranspColor = clBlack;
  bool GIF_Interlaced = false;
  TColor GIF_Background = clBlack;
  int GIF_XPos = 0, GIF_YPos = 0;
  int GIF_DelayTime = 0;              // 1/100 s
  int GIF_Action = 0;                 // disposal method
  int GIF_WinWidth = 0, GIF_WinHeight = 0;  // logical screen, filled on read
  std::vector<std::string> GIF_Comments;

  // ---- BMP
  TIOBMPCompression BMP_Compression = ioBMP_UNCOMPRESSED;
  int BMP_Version = 3;                // header version read (2 core, 3..5 info headers)

  // ---- JPEG 2000
  double J2000_Rate = 0.95;           // 0..1, fraction of the uncompressed size kept
  TIOJ2000ColorSpace J2000_ColorSpace = ioJ2000_RGB;
  int J2000_ScalableBy = 0;

  // ---- PDF
  TIOPDFCompression PDF_Compression = ioPDF_G4FAX;
  TIOPDFPaperSize PDF_PaperSize = iopA4;
  TIOPDFPaperLayout PDF_PaperLayout = ioPortrait;
  int PDF_PageMargin = 0;             // 1/72 inch
  std::string PDF_Title, PDF_Author;

  // ---- PCX
  int PCX_Version = 5;
  bool PCX_Compression = true;        // RLE

  // ---- Targa
  TIOTGACompression TGA_Compression = ioTGA_UNCOMPRESSED;
  std::string TGA_ImageName;          // the image ID field
  bool TGA_TopDown = false;           // filled on read: origin at the top

  // ---- portable pixmaps
  bool PXM_Raw = true;                // false: plain (ASCII) form on write; filled on read
  std::vector<std::string> PXM_Comments;
  // By content: 1-bit pixels as a bitmap (P1/P4), grey as a greymap (P2/P5), colour as a
  // pixmap (P3/P6); else that kind, the pixels converted as SetPixelFormat converts them. A
  // save to a name ending in .pbm, .pgm or .ppm sets it from the name, to any other name by
  // content.
  TIOPXMKind PXM_Kind = ioPXM_ByContent;

  // ---- HEIF (HEIC and AVIF)
  int HEIF_Quality = 50;              // 1..100, lossy quality of the encoder
  // The coding written: filled on read; a save to a name ending in .avif writes AV1 and one
  // ending in .heic or .hif HEVC, whatever this says.
  TIOHEIFCompression HEIF_Compression = ioHEIF_HEVC;

  // ---- ICO / CUR / DICOM / PostScript / camera raw / layers / SVG
  int ICO_ImageIndex = 0;
  int CUR_ImageIndex = 0;
  int CUR_XHotSpot = 0, CUR_YHotSpot = 0;
  std::vector<std::uint8_t> DICOM_Tags;  // opaque, cleared on every load
  int PS_PaperWidth = 595, PS_PaperHeight = 842;
  bool RAW_HalfSize = false;
  int VXN_Version = 0;
  int SVG_Width = 0, SVG_Height = 0;

  void Assign(const TIOParams& src) { *this = src; }

  // Clears the metadata of the file last read (IPTC, annotations, JPEG markers, EXIF, DICOM
  // tags, every format's text comments, XMP, the input colour profile, the Photoshop
  // resources). Saving options stay.
  void ResetInfo() {
    DpiStored = false;
    IPTC_Data.clear();
    IPTC_Changed = false;
    Annotations.clear();
    JPEG_MarkerList.clear();
    JPEG_Comment.clear();
    EXIF_Data.clear();
    EXIF_XResolution = EXIF_YResolution = 0;
    EXIF_ResolutionUnit = 2;
    DICOM_Tags.clear();
    PNG_TextKeys.clear();
    PNG_TextValues.clear();
    GIF_Comments.clear();
    PXM_Comments.clear();
    XMP_Info.clear();
    InputICCProfile.clear();
    Orientation = 0;
    PhotoshopResources.clear();
  }
  bool EXIF_HasEXIFData() const { return !EXIF_Data.empty(); }
};
