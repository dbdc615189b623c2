#pragma once
// The declaration of a file format: everything the suite's layers ask about a format, written
// once in the format's own folder (see formats.h for how a format joins the list).
//
// The registry (formats.h), content detection (detect.cpp), the IO's load and save dispatch
// (vistrelio.cpp), the picture classes and dialog filters (pictures.cpp), the save options
// dialog and the batch tool all read these declarations; none keeps a list of its own.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/core/graphic.h"
#include "suite/bitmap/ioparams.h"
#include "suite/bitmap/param.h"
#include "suite/io/codec.h"
#include "suite/io/iopreviews_link.h"
#include "suite/io/probe.h"
#include "suite/io/rowcodec.h"

// One content probe of a format and its place in the order of detection (lower first; the
// priorities in use are listed in formats.h). A format may have several, at different places.
struct TVXProbeRule {
  int Priority = 0;
  bool (*Test)(TVXProbe& probe) = nullptr;
};

// A tag of the suite's stream header (a 12-byte record before the image data of a stream
// save): up to five bytes, zero-padded. Detection takes data whose first bytes, cut at the
// first zero byte, read the tag, when the data is longer than MinSize bytes.
struct TVXStreamTag {
  const char* Tag = nullptr;
  std::int64_t MinSize = 12;
};

// A save option: a declared parameter bound to a field of TIOParams (VXSaveOption below).
// Its name is what the batch tool's --option takes ("jpeg-quality").
struct TVXSaveOption {
  TVXParam Param;
  std::string_view Summary{};
  double (*Get)(const TIOParams& p) = nullptr;
  void (*Set)(TIOParams& p, double value) = nullptr;
  // On a save options page built from the declaration: the label of its control (empty: the
  // summary), or left off the page (an option the file's name decides).
  std::string_view PageLabel{};
  bool OffPage = false;
};

namespace vxformat_detail {
template <auto Field>
double GetField(const TIOParams& p) {
  return double(p.*Field);
}
template <auto Field>
void SetField(TIOParams& p, double v) {
  using T = std::remove_cvref_t<decltype(std::declval<TIOParams&>().*Field)>;
  if constexpr (std::is_same_v<T, bool>) p.*Field = v != 0;
  else if constexpr (std::is_floating_point_v<T>) p.*Field = T(v);
  else p.*Field = T(int(v));  // integers and enumerations (the choice index is the value)
}
}  // namespace vxformat_detail

// Binds a parameter to a field by pointer to member:
//   VXSaveOption<&TIOParams::JPEG_Quality>({"jpeg-quality", true, 1, 100, false, 80}, "JPEG quality")
template <auto Field>
constexpr TVXSaveOption VXSaveOption(TVXParam param, std::string_view summary) {
  return {param, summary, &vxformat_detail::GetField<Field>, &vxformat_detail::SetField<Field>};
}

// The option with label on a declared options page; the option left off that page.
constexpr TVXSaveOption VXPageLabel(TVXSaveOption o, std::string_view label) {
  o.PageLabel = label;
  return o;
}
constexpr TVXSaveOption VXOffPage(TVXSaveOption o) {
  o.OffPage = true;
  return o;
}

// The choices of an option that is on or off.
inline constexpr std::string_view kVXNoYes[] = {"no", "yes"};

// A pixel format the writer does not take, and the one it is converted to instead of
// WriteFallback.
struct TVXWriteConversion {
  TVXPixelFormat From = vxNull, To = vxNull;
};

// Where a format stands in the registry.
enum class TVXListing {
  Always,            // a built-in entry
  ImagingComponent,  // an entry only when the platform's imaging component is there
  Never,             // named and detected, never an entry (video, archives)
};

// How the IO reads and writes a format of the registry.
enum class TVXRoute {
  Codec,            // the IO's per-format loader and saver around this declaration's codec
  Generic,          // the registry entry's own functions: a platform service that does not
                    // exist here (imaging component, archive handler), or no loader at all
  VectorExtension,  // the vector-objects extension, which is not installed: an exception
};

// The picture class of a format and its registration for the picture dialogs.
struct TVXPictureDecl {
  const char* ClassName = nullptr;  // "TVXJpegImage"; null: the format has no picture class
  const char* Description = nullptr;
  const char* Extensions = nullptr;  // upper case, ";"-separated, in registration order
  TGraphicClass (*Class)() = nullptr;
  // When set: registered only while it answers true (a plug-in), after the other classes.
  bool (*Available)() = nullptr;
  // A class of a format added after the first picture table: registered after that table's
  // classes and before the plug-ins, so the dialogs list the table in its order first.
  bool Later = false;
};

struct TVXFormat {
  // ---- identity and the registry's row
  TIOFileType FileType = 0;
  const char* Name = "";        // short name for messages: "JPEG"
  const char* FullName = "";    // the registry's description: "JPEG Image"
  // Upper case, ";"-separated, in lookup order. Also the save-name table's list.
  const char* Extensions = "";
  // The registry's R and W marks: what the format declares, whether or not a codec is here.
  bool CanRead = false, CanWrite = false;
  TVXListing Listing = TVXListing::Always;
  // With the platform's imaging component: the place (1, 2, ...) among its entries, which follow
  // the others in that order; 0: an entry of the suite's own wherever the component is.
  int ImagingComponentOrder = 0;
  bool ReadOnlyWithImagingComponent = false;  // W is dropped when the imaging component is there
  TVXRoute Route = TVXRoute::Codec;
  // Whether a name with one of the extensions gives this format on save; SaveNameAvailable,
  // when set and false, makes such a name give 0 instead (PDF without a document engine).
  bool SaveByName = true;
  bool (*SaveNameAvailable)() = nullptr;

  // ---- the codec (null where the suite names the format but cannot read or write it)
  TVXCodecReadProc Read = nullptr;
  TVXCodecWriteProc Write = nullptr;
  // Fills Params as Read would, without decoding the pixels; null: a header read decodes.
  TVXCodecHeaderProc ReadHeader = nullptr;
  // Before a save to a named file: options that follow the name (HEIF: .avif is AV1).
  TVXCodecNameProc PrepareSave = nullptr;
  // The row interfaces (rowcodec.h), for a format whose images can stream.
  TVXRowReaderOpen OpenRowReader = nullptr;
  TVXRowWriterOpen OpenRowWriter = nullptr;

  // ---- content detection
  std::span<const TVXProbeRule> Probes{};
  std::span<const TVXStreamTag> StreamTags{};  // the first one is written by a stream save

  // ---- what the writer stores
  // The pixel formats the writer takes as they are; others are converted (on a copy) to
  // WriteFallback, or as WriteConversions says. Empty: the writer takes every format and
  // chooses the depth from Params itself.
  TVXPixelFormats Writes{};
  TVXPixelFormat WriteFallback = vx24RGB;
  std::span<const TVXWriteConversion> WriteConversions{};
  bool Lossy = false;    // the encoding changes pixels: a preview shows the decoded encoding
  bool Palette = false;  // a depth of 8 bits or less is stored as a palette of that many colours
  bool CarriesColorProfile = false;  // the writer stores the image's colour profile (others get sRGB)
  std::span<const TVXSaveOption> SaveOptions{};

  // ---- the dialogs
  std::optional<TPreviewParam> Page{};  // the save options dialog's page, when it has one
  TVXPictureDecl Picture{};
};

// The bitmap a writer should encode: src itself when the format takes its pixel format, else a
// converted copy held by holder, so that a save never changes the caller's image.
TVXBitmap& VXWritableSource(const TVXFormat& format, TVXBitmap& src, std::unique_ptr<TVXBitmap>& holder);
