#pragma once
// The colour profile of an image, and cached Little CMS transforms from it to the rendering
// profile, sRGB.
//
// Every TVXBitmap owns one TVXColorProfile (ColorProfile(), SetColorProfile()): the colour
// space its stored samples are in. It is either the ICC profile the file embedded, kept byte
// for byte, or, where a file describes its colours without ICC (HEIF's nclx box, PNG's sRGB,
// cHRM and gAMA chunks), that description. An empty profile means sRGB, and so does a profile
// that describes sRGB: such an image takes no transform at all (IsSRGB()).
//
// The profile travels with the pixels: Assign, AssignImage, undo snapshots, the filters (which
// work on the samples as stored) and saves keep it. A pixel format change that the profile
// cannot follow (CMYK to RGB, grey to RGB, RGB to grey) converts the pixels through the
// profile to sRGB first and leaves the image without one.
//
// For a codec's reader: after decoding, set the profile the file carries,
//     bmp.SetColorProfile(TVXColorProfile::FromICC(bytes));      // iCCP, APP2, prof, ...
//     bmp.SetColorProfile(TVXColorProfile::FromDescription(d));  // nclx, cHRM/gAMA
// or fill TIOParams::InputICCProfile, which the IO adopts when the bitmap has none. The IO
// empties the profile before each read and checks it after (CheckedForImage): a profile that
// Little CMS cannot open, or whose colour space does not fit the pixels, is dropped with a
// warning; it never fails the load.
// For a codec's writer: write ColorProfile().ICC() when it is not empty (the bytes as read),
// else the description in the format's own terms where it has them (nclx, PNG chunks), else
// ToICC(). Nothing when IsEmpty(). The IO hands a format that cannot carry a profile an sRGB
// copy, so such writers never see one.
//
// Copies share the immutable profile data and its transforms; a transform is built once per
// (profile, intent, sample layout) and may be applied from several threads at once.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TVXBitmap;

// How the samples a transform reads or writes lie in memory.
enum class TVXSampleLayout {
  BGR8,      // vx24RGB
  BGRA8,     // vx32RGB, and the view's 0xAARRGGBB pixels; the fourth byte is carried over
  RGB16,     // vx48RGB: words red, green, blue
  Gray8,     // vx8g
  Gray16,    // vx16g
  GrayFloat, // vx32f
  Gray8In4,  // a grey level in the first byte of four (a grey image sampled into BGRA8)
  CMYK8,     // vxCMYK: bytes c, m, y, k stored inverted (255 = no ink)
};

enum class TVXColorModel { None, RGB, Gray, CMYK };

// The rendering intents of ICC; the view and every conversion use perceptual.
enum TVXRenderingIntent { vxriPerceptual = 0, vxriRelative = 1, vxriSaturation = 2, vxriAbsolute = 3 };

// Colours described without ICC.
struct TVXColorDescription {
  // Code points of ITU-T H.273, as HEIF's nclx box stores them; 2 means unspecified.
  // Primaries: 1 BT.709/sRGB, 4 BT.470M, 5 BT.470BG, 6 and 7 SMPTE 170M/240M, 8 generic film,
  // 9 BT.2020, 10 XYZ, 11 DCI-P3, 12 Display P3, 22 EBU 3213.
  // Transfer: 1, 6, 14, 15 BT.709, 4 gamma 2.2, 5 gamma 2.8, 8 linear, 13 sRGB, 16 PQ, 18 HLG.
  int Primaries = 2;
  int Transfer = 2;
  int Matrix = 2;
  bool FullRange = true;
  // Explicit values, as PNG's cHRM and gAMA chunks give them, used where the code points are 2.
  // Without chromaticities the primaries are BT.709's; without a gamma the transfer is sRGB's.
  bool HasChromaticities = false;
  double WhiteX = 0, WhiteY = 0, RedX = 0, RedY = 0, GreenX = 0, GreenY = 0, BlueX = 0, BlueY = 0;
  double Gamma = 0;  // the encoding exponent that gAMA stores (1/2.2 = 0.45455); 0: none

  static TVXColorDescription SRGB() {
    TVXColorDescription d;
    d.Primaries = 1;
    d.Transfer = 13;
    d.Matrix = 0;
    return d;
  }
  friend bool operator==(const TVXColorDescription&, const TVXColorDescription&) = default;
};

// A transform between two sample layouts; Apply may run on several threads at once. 8-bit
// RGB and grey from a matrix/curve profile (the usual camera and display profiles) run on
// tables of their own, several times faster than Little CMS's general path and within a
// level of it; everything else runs through Little CMS.
class TVXColorTransform {
public:
  struct Tables;
  TVXColorTransform(void* handle, std::unique_ptr<Tables> tables, TVXSampleLayout in, TVXSampleLayout out);
  ~TVXColorTransform();
  TVXColorTransform(const TVXColorTransform&) = delete;
  TVXColorTransform& operator=(const TVXColorTransform&) = delete;
  // in and out may be the same buffer when both layouts have the same pixel size.
  void Apply(const void* in, void* out, std::size_t pixels) const;
  // The same for pixels index[0], index[1], ... of row, written one after the other to out
  // (the unfiltered sampling of a zoomed view, in one pass). With gathered, 8-bit RGB input
  // also leaves each source pixel there as a 0xffRRGGBB word.
  void ApplyGather(const void* row, const int* index, void* out, std::size_t pixels,
                   std::uint32_t* gathered = nullptr) const;
  // Whether the tables serve this transform (not Little CMS).
  bool UsesTables() const { return fTables != nullptr; }

private:
  void* fHandle;
  std::unique_ptr<Tables> fTables;
  TVXSampleLayout fIn, fOut;
};

class TVXColorProfile {
public:
  TVXColorProfile() = default;  // none: sRGB
  // The bytes of an embedded ICC profile (empty bytes give no profile).
  static TVXColorProfile FromICC(std::vector<std::uint8_t> bytes);
  static TVXColorProfile FromDescription(const TVXColorDescription& d);
  // An sRGB ICC profile made by Little CMS, for embedding.
  static TVXColorProfile SRGBICC();

  bool IsEmpty() const { return !fData; }
  bool IsICC() const;
  bool IsDescription() const;
  // Whether the samples are sRGB already: no profile, an sRGB description, or an ICC profile
  // whose primaries and curves are sRGB's.
  bool IsSRGB() const;
  // Whether Little CMS can open the profile (and build its transform); an empty one is valid.
  bool IsValid() const;
  // The colour space of the samples it describes; None for an empty or broken profile.
  TVXColorModel Model() const;
  // The ICC bytes as embedded; empty for a description or no profile.
  const std::vector<std::uint8_t>& ICC() const;
  // The description; null for an ICC profile or no profile.
  const TVXColorDescription* Description() const;
  // ICC bytes for either kind (the stored bytes, or a profile built from the description).
  std::vector<std::uint8_t> ToICC() const;
  // A readable name: the ICC description tag, or what the description says; "" when none.
  std::string Name() const;

  // The transform from this profile to sRGB, or null when none is needed (IsSRGB) or none
  // can be built (a broken profile, or a layout of another colour model than the profile's).
  const TVXColorTransform* ToSRGB(TVXSampleLayout in, TVXSampleLayout out,
                                  TVXRenderingIntent intent = vxriPerceptual) const;

  // This profile when it is valid and describes samples of the given model; else an empty
  // one, with the reason in warning.
  TVXColorProfile CheckedFor(TVXColorModel model, std::string& warning) const;

  // Same data (the same bytes, or the same description).
  friend bool operator==(const TVXColorProfile& a, const TVXColorProfile& b);

  struct Data;

private:
  std::shared_ptr<Data> fData;
};

// The colour model of a pixel format's samples (vx8p counts as RGB; vxCIELab as None).
TVXColorModel ColorModelOf(int pixelFormat);

// Converts the bitmap's samples from its profile to sRGB and leaves it without a profile:
// RGB formats and palettes in place, grey formats to sRGB grey in place, vxCMYK to vx24RGB.
// A bitmap without a profile, or one that takes no transform, only loses the profile.
void ConvertToSRGB(TVXBitmap& bmp);
