/*
 * Describes picture classes at run time, copies pictures between classes and keeps a shared table
 * from file extension to picture class. Copying is a two-way negotiation: the target tries first,
 * then asks the source to write itself into the target, and an exception follows if neither can.
 * The table sits behind one mutex and readers work on a copy of it, so lookups and the file dialog
 * filter text are built without holding the lock.
 */
#include "platform/core/graphic.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>

// Classes are compared by record address, so each class must hand out one single record. A class
// counts as its own descendant; a null argument matches nothing.
bool TGraphicClassRec::InheritsFrom(const TGraphicClassRec* c) const {
  for (const TGraphicClassRec* p = this; p; p = p->Parent)
    if (p == c) return true;
  return false;
}

TGraphicClass TGraphic::ClassRec() {
  static const TGraphicClassRec rec{"TGraphic", nullptr, nullptr};
  return &rec;
}

void TGraphic::LoadFromFile(const std::string& FileName) {
  throw EInvalidGraphicOperation("Cannot read " + FileName + " as a picture of this kind");
}

void TGraphic::Assign(TGraphic* Source) {
  if (Source && Source->AssignTo(this)) return;
  throw EInvalidGraphicOperation(std::string("Cannot assign a ") + (Source ? Source->ClassType()->ClassName : "nil") +
                                 " to a " + ClassType()->ClassName);
}

// False means "no conversion known" and makes Assign throw; a subclass overrides this to offer
// conversions.
bool TGraphic::AssignTo(TGraphic* Dest) {
  (void)Dest;
  return false;
}

// ---- TBitmap

TGraphicClass TBitmap::ClassRec() {
  static const TGraphicClassRec rec{"TBitmap", TGraphic::ClassRec(),
                                    []() -> std::unique_ptr<TGraphic> { return std::make_unique<TBitmap>(); }};
  return &rec;
}

void TBitmap::LoadFromStream(TStream&) {
  throw EInvalidGraphicOperation("The platform bitmap reads no files; the suite's codecs do");
}

void TBitmap::SaveToStream(TStream&) {
  throw EInvalidGraphicOperation("The platform bitmap writes no files; the suite's codecs do");
}

void TBitmap::Draw(TDIBCanvas& Canvas, const TRect& Rect) {
  const int w = Rect.Right - Rect.Left, h = Rect.Bottom - Rect.Top;
  if (w <= 0 || h <= 0 || Empty()) return;
  TDIBCanvas src(fDIB);
  for (int y = 0; y < h; ++y) {
    // Nearest-neighbour sampling: 100 source rows drawn into 40 take row 39 * 100 / 40 = 97 last,
    // so the index stays below the source height. The product is 64-bit because two large sizes
    // could overflow an int.
    const int sy = int(std::int64_t(y) * fDIB.Height() / h);
    for (int x = 0; x < w; ++x)
      Canvas.SetPixel(Rect.Left + x, Rect.Top + y, src.GetPixel(int(std::int64_t(x) * fDIB.Width() / w), sy));
  }
}

void TBitmap::Assign(TGraphic* Source) {
  auto* other = dynamic_cast<TBitmap*>(Source);
  if (!other) {
    TGraphic::Assign(Source);
    return;
  }
  if (other == this) return;
  const TDIBitmap& s = other->fDIB;
  if (!fDIB.SetSize(s.Width(), s.Height(), s.BitCount() > 0 ? s.BitCount() : 24))
    throw EInvalidGraphicOperation("Out of memory for the bitmap");
  fDIB.Palette() = s.Palette();
  // The rows can be copied whole because both bitmaps now have the same width and depth, hence the
  // same padded row length.
  for (int y = 0; y < s.Height(); ++y) std::memcpy(fDIB.Scanline(y), s.Scanline(y), std::size_t(s.RowLen()));
}

bool TBitmap::AssignTo(TGraphic* Dest) {
  if (auto* other = dynamic_cast<TBitmap*>(Dest)) {
    // This cannot bounce back here: the source is a TBitmap, so Assign takes its direct copy path.
    other->Assign(this);
    return true;
  }
  return false;
}

// ---- the registry

namespace {

struct Registry {
  std::mutex lock;
  std::vector<TPictureFormat> formats{{"bmp", "Bitmaps", TBitmap::ClassRec()}};
};

Registry& TheRegistry() {
  // Built on first use, so classes may register from static initializers in any order.
  static Registry r;
  return r;
}

std::string NormalExtension(std::string ext) {
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  // The cast matters: tolower is undefined for negative char values. ".JPG" becomes "jpg".
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

}  // namespace

void TPicture::RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                  TGraphicClass GraphicClass) {
  Registry& r = TheRegistry();
  std::lock_guard g(r.lock);
  const std::string ext = NormalExtension(Extension);
  for (TPictureFormat& f : r.formats)
    if (f.Extension == ext) {
      // A repeated extension replaces the entry in place, keeping extensions unique and their
      // order stable. The earlier class is not remembered, so unregistering the newer one leaves
      // the extension without an entry.
      f.Description = Description;
      f.GraphicClass = GraphicClass;
      return;
    }
  r.formats.push_back({ext, Description, GraphicClass});
}

void TPicture::UnregisterGraphicClass(TGraphicClass GraphicClass) {
  Registry& r = TheRegistry();
  std::lock_guard g(r.lock);
  std::erase_if(r.formats, [&](const TPictureFormat& f) { return f.GraphicClass == GraphicClass; });
}

std::vector<TPictureFormat> TPicture::Formats() {
  Registry& r = TheRegistry();
  std::lock_guard g(r.lock);
  return r.formats;
}

TGraphicClass TPicture::ClassForExtension(const std::string& Extension) {
  const std::string ext = NormalExtension(Extension);
  for (const TPictureFormat& f : Formats())
    if (f.Extension == ext) return f.GraphicClass;
  return nullptr;
}

std::string GraphicFilter(TGraphicClass GraphicClass) { return GraphicFilter(GraphicClass, {}); }

std::string GraphicFilter(TGraphicClass GraphicClass, const std::function<bool(const TPictureFormat&)>& Keep) {
  struct Group {
    std::string description;
    TGraphicClass cls;
    std::string masks;
  };
  std::vector<Group> groups;
  std::string all;
  for (const TPictureFormat& f : TPicture::Formats()) {
    if (!f.GraphicClass || !f.GraphicClass->InheritsFrom(GraphicClass)) continue;
    if (Keep && !Keep(f)) continue;
    const std::string mask = "*." + f.Extension;
    all += (all.empty() ? "" : " ") + mask;
    // Extensions sharing both description and class form one entry: jpg and jpeg under "JPEG" give
    // "JPEG (*.jpg *.jpeg)". Entries are joined with ";;", the separator Qt file dialogs expect.
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) {
      return g.description == f.Description && g.cls == f.GraphicClass;
    });
    if (it == groups.end()) groups.push_back({f.Description, f.GraphicClass, mask});
    else it->masks += " " + mask;
  }
  if (groups.empty()) return {};
  std::string text = std::string(kAllPicturesDescription) + " (" + all + ")";
  for (const Group& g : groups) text += ";;" + g.description + " (" + g.masks + ")";
  return text;
}
