#pragma once
// Filter descriptors: every filter of TVistrelProc declared once, with its command name, its
// parameters (order, ranges, defaults), the pixel formats its frame accepts, its undo caption and
// operation number, a memory estimate and how to run it from a list of numbers.
//
// The frame (TVistrelProc::RunFilter), the batch tool and the tests read these declarations, so
// a range or a default is written only here. Usage:
//
//   const TFilterDescriptor* d = FindFilter("contrast");       // null for an unknown name
//   std::vector<double> args;
//   for (std::size_t i = 0; i < d->Params.size(); ++i) {
//     double v = i < given.size() ? given[i] : d->Params[i].Default;
//     if (!d->Params[i].Accepts(v)) ...                          // "vv must be " + Range()
//     args.push_back(v);                                         // a required one has no default
//   }
//   if (d->WorkFormat != vxNull) bmp.SetPixelFormat(d->WorkFormat);   // when the caller may choose
//   auto proc = TVistrelProc::CreateFromBitmap(&bmp);
//   d->Apply(*proc, args);                                       // the component's method
//   if (d->AddsAlpha) bmp.RemoveAlphaChannel(true, clWhite);      // when the output keeps no alpha
//
// Adding a filter: its file in this folder (core, descriptor, the one-line method), the method's
// declaration in vistrelproc.h and the descriptor's line in filters.cpp.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "suite/bitmap/param.h"
#include "suite/bitmap/vxxBitmaps.h"

class TVistrelProc;

// A filter's parameter: name, range, default (see suite/bitmap/param.h).
using TFilterParam = TVXParam;

// A filter that sets each pixel from that pixel alone, by the same rule wherever it lies,
// prepared once for its arguments: rows may then pass through it as they come, in any order and
// on several threads at once, and give what the filter's Apply gives on the whole image.
class TVXPointMap {
public:
  virtual ~TVXPointMap() = default;
  // Maps the width pixels of one row in place (vx24RGB rows for the filters' maps).
  virtual void MapRow(std::uint8_t* row, int width) const = 0;
};

// Default of a parameter that must be given.
inline constexpr double kFilterParamRequired = kVXParamRequired;

// The frame a filter runs in.
enum class TFilterFrame {
  // BeginImageProcessing (snapshot, format check, the selection's region copy) and
  // EndImageProcessing (merged back through the mask).
  Region,
  // The whole image, the selection ignored; the snapshot only once the format is accepted.
  WholeImage,
};

struct TFilterDescriptor {
  std::string_view Name{};     // command name, lower case: "autoenhance2"
  std::string_view Summary{};  // one line for a usage text
  std::span<const TFilterParam> Params{};
  TVXPixelFormats Formats{};   // accepted by the frame (others converted); empty: every format
  int Operation = 0;           // undo operation number
  int CaptionWord = 0;         // message word of the undo caption, 0: CaptionText
  std::string_view CaptionText{};
  TFilterFrame Frame = TFilterFrame::Region;
  // Bytes the filter holds beside the image while it runs, per megapixel of the image it
  // leaves (an estimate for scheduling, not a limit).
  double WorkBytesPerMegapixel = 0;
  // The same when it depends on the arguments (then it replaces WorkBytesPerMegapixel).
  double (*WorkBytesPerMegapixelFor)(std::span<const double> args) = nullptr;
  // The size of the image it leaves for an input of w x h; null: the size stays.
  void (*ResultSize)(double& w, double& h, std::span<const double> args) = nullptr;
  // The format in which the filter gives its whole result; a caller free to choose converts the
  // image to it first. vxNull: any accepted format.
  TVXPixelFormat WorkFormat = vxNull;
  // The result's alpha plane is part of it (a shadow over transparency): a caller that stores to
  // a format without alpha flattens the image onto a background.
  bool AddsAlpha = false;
  // Runs the component's method with args, one value per parameter in order (defaults filled in).
  void (*Apply)(TVistrelProc& proc, std::span<const double> args) = nullptr;
  // For a filter that looks at one pixel at a time: its map for args, equal to Apply on a
  // vx24RGB image without a selection. Null for the others.
  std::unique_ptr<TVXPointMap> (*PointMap)(std::span<const double> args) = nullptr;

  // The undo caption in the current message language.
  std::string Caption() const;
  // Memory held beside the image for an input of w x h (after ResultSize).
  double WorkBytes(double w, double h, std::span<const double> args) const;
};

// Every filter, in the order of a usage text.
std::span<const TFilterDescriptor* const> FilterDescriptors();
// The filter of this command name (exact, lower case); null when there is none.
const TFilterDescriptor* FindFilter(std::string_view name);
