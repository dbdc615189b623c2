/*
 * Shows a picture file in three labels, reading it off the main thread. ShowFile clears the
 * labels, checks the file and starts a pool task; the task makes a small QImage with ReadPreview
 * and queues the result to the main thread, which fills the labels. Pane, task and result share
 * one TState, which tells a late result whether the pane still exists and still wants it. Workers
 * carry the pointer to that state but leave its fields alone, so these need no lock.
 */
#include "platform/gui/picturepreview.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QThreadPool>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <string>

#include "platform/core/dib.h"
#include "platform/core/graphic.h"
#include "platform/gui/textutil.h"

struct TPicturePreview::TState {
  TPicturePreview* Pane = nullptr;  // main thread only; null once the pane is gone
  unsigned Request = 0;             // main thread only: the newest selection
};

namespace {

// Qt's thread pool and event queue hand a task to its worker, and a result back, through locks
// inside Qt, which is not built with ThreadSanitizer; under it the hand-overs are marked here
// so that it sees them, and still checks everything else the worker touches.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
// Only the addresses of these two serve, as names of the two directions; their values are not
// used.
char gToWorker, gToMain;
void HandOver(char& channel) { __tsan_release(&channel); }
void TakeOver(char& channel) { __tsan_acquire(&channel); }
#else
char gToWorker, gToMain;
void HandOver(char&) {}
void TakeOver(char&) {}
#endif

// What a worker made of one file.
struct TPreviewResult {
  QImage Image;
  int Width = 0, Height = 0;
  QString Error;
};

// Runs on a worker, so failures come back as text in Error instead of leaving the task as
// exceptions. It makes a QImage, since a QPixmap belongs to the GUI thread. A picture without a
// positive size returns a null image and no error.
TPreviewResult ReadPreview(TGraphicClass cls, const std::string& name) {
  TPreviewResult r;
  try {
    std::unique_ptr<TGraphic> g = cls->Create();
    g->LoadFromFile(name);
    r.Width = g->Width();
    r.Height = g->Height();
    if (r.Width <= 0 || r.Height <= 0) return r;
    // Shrinks but never enlarges: 720 x 360 gives scale 0.25 and 180 x 90, while 100 x 50 stays.
    const double scale = std::min(1.0, double(TPicturePreview::kPictureSide) / std::max(r.Width, r.Height));
    // A very flat picture keeps at least one row: 2000 x 4 at scale 0.09 would otherwise get
    // height 0.
    const int w = std::max(1, int(r.Width * scale)), h = std::max(1, int(r.Height * scale));
    TDIBitmap dib;
    if (!dib.SetSize(w, h, 24)) return r;
    g->Draw(dib.Canvas(), TRect{0, 0, w, h});
    r.Image = QImage(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TColor c = dib.Canvas().GetPixel(x, y);
        r.Image.setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
      }
  } catch (const std::exception& e) {
    r.Error = QString::fromUtf8(e.what());
  } catch (...) {
    r.Error = QStringLiteral("the picture cannot be read");
  }
  return r;
}

}  // namespace

TPicturePreview::TPicturePreview(QWidget* parent) : QWidget(parent), fState(std::make_shared<TState>()) {
  fState->Pane = this;
  setObjectName(QStringLiteral("picturePreview"));
  auto* layout = new QVBoxLayout(this);
  fPicture = new QLabel(this);
  fPicture->setObjectName(QStringLiteral("picturePreviewImage"));
  fPicture->setFixedSize(kPictureSide, kPictureSide);
  fPicture->setAlignment(Qt::AlignCenter);
  fPicture->setFrameShape(QFrame::StyledPanel);
  fSize = new QLabel(this);
  fSize->setObjectName(QStringLiteral("picturePreviewSize"));
  fFormat = new QLabel(this);
  fFormat->setObjectName(QStringLiteral("picturePreviewFormat"));
  fFormat->setWordWrap(true);
  fFormat->setMaximumWidth(kPictureSide);
  layout->addWidget(fPicture);
  layout->addWidget(fSize);
  layout->addWidget(fFormat);
  layout->addStretch();
}

// Results still queued find null here and drop themselves; the state lives on until the last of
// them is gone.
TPicturePreview::~TPicturePreview() { fState->Pane = nullptr; }

void TPicturePreview::ShowFile(const QString& fileName) {
  // Counted before the early returns, so that clearing the pane also voids a read under way: if
  // file A was request 1 and an empty name is request 2, A's result no longer matches.
  const unsigned request = ++fState->Request;
  fPicture->clear();
  fSize->clear();
  fFormat->clear();
  const std::string name = QFile::encodeName(fileName).toStdString();
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  const QString ext = QFileInfo(fileName).suffix();
  const TGraphicClass cls = TPicture::ClassForExtension(ext.toStdString());
  if (!cls || !cls->Create) return;
  // One class may serve several extensions, so both must match to get the right description; if
  // several entries do, the last one stays.
  for (const TPictureFormat& f : TPicture::Formats())
    if (f.GraphicClass == cls && QString::fromStdString(f.Extension).compare(ext, Qt::CaseInsensitive) == 0)
      fFormat->setText(QString::fromStdString(f.Description));
  fSize->setText(QStringLiteral("Reading..."));
  // Captures the state and copies, not the pane, which may be destroyed while the worker reads.
  std::function<void()> read = [state = fState, request, cls, name] {
    TakeOver(gToWorker);
    TPreviewResult result = ReadPreview(cls, name);
    // Back on the main thread, where the pane's life is known.
    auto show = [state, request, result = std::move(result)] {
      TakeOver(gToMain);
      TPicturePreview* pane = state->Pane;
      // Pane must be tested here, in the same thread that destroys it, and before any label is
      // touched.
      if (!pane || state->Request != request) return;
      if (!result.Error.isEmpty()) {
        pane->fSize->setText(QStringLiteral("Cannot be read: ") + result.Error);
        pane->fSize->setWordWrap(true);
        return;
      }
      pane->fPicture->setPixmap(QPixmap::fromImage(result.Image));
      pane->fSize->setText(IntToStrThousands(result.Width) + QStringLiteral(" x ") +
                           IntToStrThousands(result.Height) + QStringLiteral(" pixels"));
    };
    HandOver(gToMain);
    // The application object is the context because it lives on the main thread and the worker
    // need not touch the pane to post the result.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(show), Qt::QueuedConnection);
  };
  // Marked before start(), since the worker may run at once.
  HandOver(gToWorker);
  QThreadPool::globalInstance()->start(std::move(read));
}
