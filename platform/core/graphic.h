#pragma once
// The platform's picture (graphic) class and its process-wide picture registry: which file
// extensions a picture class reads and writes, under which description, and the filter
// text the open and save picture dialogs list. Qt-free, so that the suite's picture
// classes can register themselves from below the GUI layer.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/dib.h"
#include "platform/core/exception.h"
#include "platform/core/tobject.h"

class TStream;  // the suite's byte stream; the platform only passes it through
class TDIBCanvas;

class TGraphic;

// A picture class as a value: its name, its base class and how to make one. Each class
// owns one static record (see TGraphic::ClassRec), so records compare by address.
struct TGraphicClassRec {
  const char* ClassName;
  const TGraphicClassRec* Parent;  // null for TGraphic itself
  std::unique_ptr<TGraphic> (*Create)();  // null for abstract classes

  // True when this class is c or derives from it.
  bool InheritsFrom(const TGraphicClassRec* c) const;
};
using TGraphicClass = const TGraphicClassRec*;

// Raised for an operation a picture class does not offer.
class EInvalidGraphicOperation : public Exception {
public:
  using Exception::Exception;
};

class TGraphic : public TObject {
public:
  static TGraphicClass ClassRec();
  virtual TGraphicClass ClassType() const { return ClassRec(); }

  virtual void LoadFromStream(TStream& Stream) = 0;
  virtual void SaveToStream(TStream& Stream) = 0;
  // Reads the picture from a file (the name as the file system's bytes). The default raises
  // EInvalidGraphicOperation: a class that reads files says how.
  virtual void LoadFromFile(const std::string& FileName);
  // Renders the picture into the rectangle of the canvas.
  virtual void Draw(TDIBCanvas& Canvas, const TRect& Rect) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual void SetWidth(int v) = 0;
  virtual void SetHeight(int v) = 0;
  virtual bool Empty() const = 0;
  // Copies Source into this picture. The default asks Source to AssignTo this picture and
  // raises EInvalidGraphicOperation when neither side knows the other.
  virtual void Assign(TGraphic* Source);
  // Copies this picture into Dest; false when this class cannot.
  virtual bool AssignTo(TGraphic* Dest);
};

// The platform's own bitmap picture: a device-independent bitmap. It keeps "bmp" in the
// registry; reading and writing files is left to the suite's codecs, so its stream
// operations raise EInvalidGraphicOperation.
class TBitmap : public TGraphic {
public:
  static TGraphicClass ClassRec();
  TGraphicClass ClassType() const override { return ClassRec(); }

  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;
  // Nearest-pixel stretch of the bitmap into the rectangle (clipped to the canvas).
  void Draw(TDIBCanvas& Canvas, const TRect& Rect) override;
  int Width() const override { return fDIB.Width(); }
  int Height() const override { return fDIB.Height(); }
  void SetWidth(int v) override { fDIB.SetSize(v, fDIB.Height(), BitsOrDefault()); }
  void SetHeight(int v) override { fDIB.SetSize(fDIB.Width(), v, BitsOrDefault()); }
  bool Empty() const override { return fDIB.Width() == 0 || fDIB.Height() == 0; }
  void Assign(TGraphic* Source) override;
  bool AssignTo(TGraphic* Dest) override;

  TDIBitmap& DIB() { return fDIB; }

private:
  int BitsOrDefault() const { return fDIB.BitCount() > 0 ? fDIB.BitCount() : 24; }
  TDIBitmap fDIB;
};

// One registration: an extension (without the dot, as given), its description, its class.
struct TPictureFormat {
  std::string Extension;
  std::string Description;
  TGraphicClass GraphicClass;
};

// The process-wide registry. The platform's own bitmap class starts it with "bmp".
class TPicture {
public:
  // Adds (or replaces, for an extension already registered) one extension.
  static void RegisterFileFormat(const std::string& Extension, const std::string& Description,
                                 TGraphicClass GraphicClass);
  // Removes every extension registered for the class.
  static void UnregisterGraphicClass(TGraphicClass GraphicClass);
  // The registrations in order (the platform's own first).
  static std::vector<TPictureFormat> Formats();
  // The class registered for an extension (with or without its dot, any case), or null.
  static TGraphicClass ClassForExtension(const std::string& Extension);
};

// The filter text of every format whose class derives from GraphicClass: first an entry
// that lists all of them, then one entry per description with its extensions, in
// registration order. Entries are separated by ";;", each "Description (*.a *.b)", which is
// the form the Qt file dialogs take. Extensions are lower-cased; the dialogs match them
// without regard to case.
std::string GraphicFilter(TGraphicClass GraphicClass);
// The same with only the registrations that Keep accepts (the formats a dialog can use).
std::string GraphicFilter(TGraphicClass GraphicClass, const std::function<bool(const TPictureFormat&)>& Keep);
// The description of the first entry of GraphicFilter.
inline constexpr const char* kAllPicturesDescription = "All pictures";
