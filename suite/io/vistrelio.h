#pragma once
// TVistrelIO, the input/output component: reads image files into a TVXBitmap and writes a
// TVXBitmap to files, choosing the format from the name and, where asked, from the content.
// It works on its own bitmap, on a bitmap it was given, or on the bitmap of an attached view
// (through IVXIOView, so that this layer stays free of the GUI toolkit).
#include <functional>
#include <memory>
#include <string>

#include "platform/core/exception.h"
#include "platform/core/tobject.h"
#include "suite/bitmap/ioparams.h"
#include "suite/bitmap/progress.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/codec.h"
#include "suite/io/colorio.h"
#include "suite/io/formats.h"
#include "suite/io/iopreviews_link.h"
#include "suite/io/vxstream.h"

enum TVXIOWorkType {
  vxftBeforeLoad, vxftAfterLoad, vxftBeforeSave, vxftAfterSave, vxftBeforeAcquire, vxftAfterAcquire,
  vxftBeforeOther, vxftAfterOther, vxftAborted
};

enum TVXDetectMode { detectContent, detectVerifyExtension, detectExtensionFallback };

class TVistrelIO;

// What an image view offers to the IO attached to it. Implemented by the view; every call
// runs on the thread that owns the view.
class IVXIOView {
public:
  virtual ~IVXIOView() = default;
  // The bitmap the IO reads into and writes from (the current layer's); null when none.
  virtual TVXBitmap* IOBitmap() = 0;
  // Whether the current layer holds a valid bitmap; SelectImageLayer makes the view select
  // its image layer and answers the same question afterwards.
  virtual bool IOBitmapValid() = 0;
  virtual bool SelectImageLayer() { return IOBitmapValid(); }
  // A view showing several images refuses an IO (the attachment is left unchanged).
  virtual bool IsMultiImageView() { return false; }
  virtual bool HasParentWindow() { return true; }
  // Blocks until an asynchronous load of the view has finished.
  virtual void WaitForImageReady() {}
  // Brings a document viewer in step with the bitmap before a save.
  virtual void SyncDocumentViewer() {}
  // The IO starts/ended a piece of work (before a load the view raises OnBeforeLoadImage,
  // after a load OnImageLoaded).
  virtual void IOWorkStart(TVXIOWorkType work) = 0;
  virtual void IOWorkEnd(TVXIOWorkType work) = 0;
  virtual void SetUpdateReason(TVXUpdateReason reason) = 0;
  virtual void Update() = 0;
  virtual void ImageChange(int changeSource) = 0;
  // Clears the view's Modified flag (called only when it has exactly one layer).
  virtual int LayerCount() { return 1; }
  virtual void ClearModified() {}
  // Before the IO changes the pixel format of the bitmap for the options dialog: the view
  // saves an undo snapshot when its processing component has AutoUndo on.
  virtual void SaveUndoBeforeIOChange() {}
  // The IO registers to hear of the view's bitmap changes (it calls IO.ViewBitmapChanged).
  virtual void AddIOListener(TVistrelIO* io) { (void)io; }
  virtual void RemoveIOListener(TVistrelIO* io) { (void)io; }
};

class TVistrelIO : public TObject {
public:
  TVistrelIO();
  explicit TVistrelIO(TVXBitmap* attachedBitmap);
  ~TVistrelIO() override;

  // ---- loading
  virtual bool LoadFromFile(const std::string& FileName, bool bCheckUnknown = false);
  virtual bool LoadFromFile(const std::string& FileName, TIOFileType FileFormat);
  virtual bool LoadFromFileAuto(const std::string& FileName);
  virtual bool LoadFromFileFormat(const std::string& FileName, TIOFileType FileFormat);
  // Loads from the stream's current position; format 0: from the content.
  virtual bool LoadFromStream(TStream& Stream, TIOFileType FileFormat = 0);
  virtual bool LoadFromStreamFormat(TStream& Stream, TIOFileType FileFormat) { return LoadFromStream(Stream, FileFormat); }
  virtual bool LoadFromBuffer(const void* Buffer, std::size_t BufferSize, TIOFileType FileFormat = 0);

  // Per-format loaders; the result is the negation of Aborting. TIFF and GIF give the image
  // count (TIFF: -1 on failure, GIF: 0 on failure).
  int LoadFromFileTIFF(const std::string& FileName) { return CountResult(LoadFormat(FileName, ioTIFF), -1); }
  int LoadFromFileGIF(const std::string& FileName) { return CountResult(LoadFormat(FileName, ioGIF), 0); }
  bool LoadFromFileJpeg(const std::string& FileName) { return LoadFormat(FileName, ioJPEG); }
  bool LoadFromFilePCX(const std::string& FileName) { return LoadFormat(FileName, ioPCX); }
  bool LoadFromFileBMP(const std::string& FileName) { return LoadFormat(FileName, ioBMP); }
  bool LoadFromFileICO(const std::string& FileName) { return LoadFormat(FileName, ioICO); }
  bool LoadFromFileCUR(const std::string& FileName) { return LoadFormat(FileName, ioCUR); }
  bool LoadFromFilePNG(const std::string& FileName) { return LoadFormat(FileName, ioPNG); }
  bool LoadFromFileWMF(const std::string& FileName) { return LoadFormat(FileName, ioWMF); }
  bool LoadFromFileEMF(const std::string& FileName) { return LoadFormat(FileName, ioEMF); }
  bool LoadFromFileTGA(const std::string& FileName) { return LoadFormat(FileName, ioTGA); }
  bool LoadFromFilePXM(const std::string& FileName) { return LoadFormat(FileName, ioPXM); }
  bool LoadFromFileJP2(const std::string& FileName) { return LoadFormat(FileName, ioJP2); }
  bool LoadFromFileJ2K(const std::string& FileName) { return LoadFormat(FileName, ioJ2K); }
  bool LoadFromFileWBMP(const std::string& FileName) { return LoadFormat(FileName, ioWBMP); }
  bool LoadFromFilePDF(const std::string& FileName) { return LoadFormat(FileName, ioPDF); }
  bool LoadFromFileDCX(const std::string& FileName) { return LoadFormat(FileName, ioDCX); }
  bool LoadFromFileRAW(const std::string& FileName) { return LoadFormat(FileName, ioRAW); }
  bool LoadFromFilePSD(const std::string& FileName) { return LoadFormat(FileName, ioPSD); }
  bool LoadFromFileVXN(const std::string& FileName) { return LoadFormat(FileName, ioVXN); }
  bool LoadFromFileDICOM(const std::string& FileName) { return LoadFormat(FileName, ioDICOM); }
  bool LoadFromFileSVG(const std::string& FileName) { return LoadFormat(FileName, ioSVG); }
  bool LoadFromFileWebP(const std::string& FileName) { return LoadFormat(FileName, ioWEBP); }
  bool LoadFromFileHEIF(const std::string& FileName) { return LoadFormat(FileName, ioHEIF); }

  // ---- saving
  // ImageFormat 0 or below: from the name. The file is replaced only when the codec succeeded.
  virtual void SaveToFile(const std::string& FileName, TIOFileType ImageFormat = 0);
  virtual void SaveToStream(TStream& Stream, TIOFileType FileFormat);

  void SaveToFileTIFF(const std::string& FileName) { SaveFormat(FileName, ioTIFF); }
  void SaveToFileGIF(const std::string& FileName) { SaveFormat(FileName, ioGIF); }
  void SaveToFileJpeg(const std::string& FileName) { SaveFormat(FileName, ioJPEG); }
  void SaveToFilePCX(const std::string& FileName) { SaveFormat(FileName, ioPCX); }
  void SaveToFileBMP(const std::string& FileName) { SaveFormat(FileName, ioBMP); }
  void SaveToFileICO(const std::string& FileName) { SaveFormat(FileName, ioICO); }
  void SaveToFilePNG(const std::string& FileName) { SaveFormat(FileName, ioPNG); }
  void SaveToFileTGA(const std::string& FileName) { SaveFormat(FileName, ioTGA); }
  void SaveToFilePXM(const std::string& FileName) { SaveFormat(FileName, ioPXM); }
  void SaveToFileJP2(const std::string& FileName) { SaveFormat(FileName, ioJP2); }
  void SaveToFileJ2K(const std::string& FileName) { SaveFormat(FileName, ioJ2K); }
  void SaveToFileWBMP(const std::string& FileName) { SaveFormat(FileName, ioWBMP); }
  void SaveToFilePS(const std::string& FileName) { SaveFormat(FileName, ioPS); }
  void SaveToFilePDF(const std::string& FileName) { SaveFormat(FileName, ioPDF); }
  void SaveToFileDCX(const std::string& FileName) { SaveFormat(FileName, ioDCX); }
  void SaveToFilePSD(const std::string& FileName) { SaveFormat(FileName, ioPSD); }
  void SaveToFileVXN(const std::string& FileName) { SaveFormat(FileName, ioVXN); }
  void SaveToFileDICOM(const std::string& FileName) { SaveFormat(FileName, ioDICOM); }
  void SaveToFileSVG(const std::string& FileName) { SaveFormat(FileName, ioSVG); }
  void SaveToFileWebP(const std::string& FileName) { SaveFormat(FileName, ioWEBP); }
  void SaveToFileHEIF(const std::string& FileName) { SaveFormat(FileName, ioHEIF); }

  // ---- the save options dialog (the dialog lives in the view layer: iopreviews_link.h)
  // Shows the options pages pp (empty: all) for the IO's bitmap and Params; true on OK.
  virtual bool DoPreviews(TPreviewParams pp = {});
  TIOPreviewsParams PreviewsParams() const { return fPreviewsParams; }
  void SetPreviewsParams(TIOPreviewsParams v) { fPreviewsParams = v; }
  bool SimplifiedParamsDialogs() const { return fSimplifiedParamsDialogs; }
  void SetSimplifiedParamsDialogs(bool v) { fSimplifiedParamsDialogs = v; }
  TVXDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TVXDitherMethod v) { fDefaultDitherMethod = v; }
  const std::string& PreviewFontName() const { return fPreviewFontName; }
  int PreviewFontHeight() const { return fPreviewFontHeight; }
  void SetPreviewFont(const std::string& name, int heightPixels) { fPreviewFontName = name; fPreviewFontHeight = heightPixels; }
  bool PreviewFontEnabled() const { return fPreviewFontEnabled; }
  void SetPreviewFontEnabled(bool v) { fPreviewFontEnabled = v; }
  // May handle a DoPreviews request itself (set Handled); sees the dialog before it is shown.
  std::function<void(TObject* Sender, bool& Handled)> OnDoPreviews;
  std::function<void(TObject* Sender, TObject* Dialog)> OnIOPreview;

  // ---- the header alone
  // Fills Params as a load of the file (format by code; 0: from the content) would fill them,
  // without decoding the pixels, without touching the bitmap and without notifications or
  // progress; Warnings as the load would. False, with LastError, when the header cannot be read.
  bool LoadHeaderFromFile(const std::string& FileName, TIOFileType FileFormat);
  bool LoadHeaderFromStream(TStream& Stream, TIOFileType FileFormat);
  // After a header read: the image as an empty bitmap in the pixel format and with the colour
  // profile a load would give it; null before the first header read.
  const TVXBitmap* Header() const { return fHeader.get(); }

  // ---- content detection
  TIOFileType DetectFileFormat(const std::string& FileName, TVXDetectMode Mode = detectContent);

  // ---- state
  TIOParams& Params() { return *fParams; }
  bool Aborting() const { return fAborting; }
  void SetAborting(bool v) { fAborting = v; }
  // Why the last load or save failed, in plain words; empty after a success.
  const std::string& LastError() const { return fLastError; }
  // How the last load, header read or save failed: None after a success, OutOfMemory when the
  // image or a buffer could get no memory, Stopped when the stop token was set, else Failed.
  TVXFailure LastFailure() const;
  // A token whose request stops a running load or save at the codec's next report (null: none).
  void SetStopToken(const TVXStopToken* token) { fStop = token; }
  // What the last load noticed without failing (a colour profile it could not use), in plain
  // words; empty when nothing.
  const std::vector<std::string>& Warnings() const { return fWarnings; }
  TVXBitmap* VXBitmap() { return fVXBitmap; }
  TVXTask ProgressTask() const { return fProgressTask; }
  bool AutoAdjustDPI() const { return fAutoAdjustDPI; }
  void SetAutoAdjustDPI(bool v) { fAutoAdjustDPI = v; }
  bool StreamHeaders() const { return fStreamHeaders; }
  // Loads and saves always run on the calling thread, and no platform imaging component
  // exists to read JPEG or PNG through, so these two stay off.
  bool AsyncMode() const { return fAsyncMode; }
  bool WicFastLoading() const { return fWicFastLoading; }
  void SetStreamHeaders(bool v) { fStreamHeaders = v; }

  // A view to read into and write from; nullptr gives the IO a private bitmap again.
  IVXIOView* AttachedVistrel() const { return fVistrelView; }
  void SetAttachedVistrel(IVXIOView* view);
  // A bitmap borrowed from the caller (not freed by the IO); nullptr: a private bitmap again.
  void SetAttachedVXBitmap(TVXBitmap* bitmap);
  // Told by the attached view: kind 1 the view goes away, kind 0 its bitmap object was replaced.
  void ViewBitmapChanged(int kind);

  // Pushes the bitmap to the attached view.
  void Update();

  // Checks that there is a bitmap to read into or write from; raises EVXException otherwise.
  void CheckAttachedBitmap(bool saving);
  // False when there is no bitmap to work on.
  bool PrepareBitmapForIO(bool saving);

  virtual void NotifyWorkStart(TVXIOWorkType work);
  virtual void NotifyWorkEnd(TVXIOWorkType work);
  virtual void NotifyProgress(TObject* Sender, int per);

  TVXProgressEvent OnProgress;
  TNotifyEvent OnFinishWork;

  // Splits "name::index"; returns true and sets index when the name held "::".
  static bool SplitImageIndex(std::string& FileName, int& index);

protected:
  bool LoadFormat(const std::string& FileName, TIOFileType code);
  void SaveFormat(const std::string& FileName, TIOFileType code);

private:
  int CountResult(bool ok, int failure) const { return ok ? fParams->ImageCount : failure; }
  bool LoadByName(const std::string& name, TIOFileType FileFormat);
  const TVXFileFormatInfo* StreamFormat(TStream& Stream, TIOFileType& FileFormat);
  bool RunLoad(TStream& stream, TVXCodecReadProc read, TIOFileType code, const std::string& fileName,
               const std::string& noCodecText);
  bool RunSave(TStream& stream, TVXCodecWriteProc write, TIOFileType code, bool generic);
  void SaveWithCodec(const std::string& FileName, TIOFileType code, TVXCodecWriteProc write, bool generic);
  void FailLoadNoEntry(const std::string& why);
  void ClearModified();
  void AdjustDPI();
  void OwnBitmap();
  TVXProgressEvent CodecSink();
  // The record a codec call gets, and what the IO keeps of it when the call failed.
  void InitCodecRec(TProgressRec& rec, bool withProgress);
  void KeepCodecFailure(const TProgressRec& rec);

  std::unique_ptr<TIOParams> fParams;
  TVXBitmap* fVXBitmap = nullptr;
  std::unique_ptr<TVXBitmap> fOwnedBitmap;
  bool fVXBitmapCreated = true;
  IVXIOView* fVistrelView = nullptr;
  bool fAborting = false;
  TVXFailure fFailure = TVXFailure::None;  // the kind of the last failure; see LastFailure
  const TVXStopToken* fStop = nullptr;
  TVXProgressEvent fOnIntProgress;
  bool fAutoAdjustDPI = false;
  bool fStreamHeaders = false;
  bool fAsyncMode = false;
  bool fWicFastLoading = false;
  TVXTask fProgressTask = vxtUnknown;
  std::string fLastError;
  std::vector<std::string> fWarnings;
  std::unique_ptr<TVXBitmap> fHeader;
  TIOPreviewsParams fPreviewsParams;
  bool fSimplifiedParamsDialogs = true;
  TVXDitherMethod fDefaultDitherMethod = vxThreshold;
  std::string fPreviewFontName;
  int fPreviewFontHeight = 0;
  bool fPreviewFontEnabled = false;
};

// Content detection on a stream, from its current position (always restored). 0: unknown.
TIOFileType DetectStreamFormat(TStream& Stream);

// Reloads the IO's image from Params().Filename; false (never an exception) when that fails.
bool ReloadImage(TVistrelIO& IO);

// The suite's message table: the text of an error kind (only its low seven bits count),
// with %d replaced by code.
std::string VXErrorMessage(int kind, int code = 0);
