// Shows a photo fitted in an image view beside its thumbnail card.
//
//   viewdemo [IMAGE] [--grab OUT.png]
//
// Without IMAGE the first photo found among the desktop wallpapers or the scikit-image
// sample data is shown. With --grab the window is saved to OUT.png once it has been
// painted, and the program ends.
#include <QApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/gui/exceptions.h"
#include "suite/view/vistrelview.h"
#include "suite/view/vxxHelperFunctions_view.h"

namespace fs = std::filesystem;

namespace {

std::string FindPhoto() {
  std::vector<fs::path> found;
  std::error_code ec;
  const fs::path wallpapers = "/usr/share/wallpapers";
  if (fs::is_directory(wallpapers, ec)) {
    for (auto it = fs::recursive_directory_iterator(wallpapers, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      const fs::path& p = it->path();
      if (p.extension() == ".jpg" && p.parent_path().filename() == "images") found.push_back(p);
    }
  }
  std::sort(found.begin(), found.end());
  // Prefer photographs among the wallpapers (several are paintings), at a size big enough
  // to be reduced.
  for (const char* theme : {"BytheWater", "ColorfulCups", "Cascade", "FallenLeaf", "Altai", "Path"})
    for (const fs::path& p : found)
      if (p.parent_path().parent_path().parent_path().filename() == theme &&
          p.filename().string().rfind("1920x1080", 0) == 0)
        return p.string();
  if (!found.empty()) return found.front().string();
  for (const char* name : {"coffee.png", "chelsea.png", "astronaut.png"}) {
    const fs::path p = fs::path("/usr/lib/python3/dist-packages/skimage/data") / name;
    if (fs::exists(p, ec)) return p.string();
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("viewdemo");

  std::string image, grabFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--grab" && i + 1 < argc) grabFile = argv[++i];
    else image = a;
  }
  if (image.empty()) image = FindPhoto();
  if (image.empty()) {
    std::fprintf(stderr, "viewdemo: no photo found; pass an image file\n");
    return 1;
  }

  QWidget window;
  window.setWindowTitle(QString::fromStdString("viewdemo - " + fs::path(image).filename().string()));
  auto* layout = new QHBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The full image, fitted to its area.
  auto* full = new TVistrelView(&window);
  full->SetBorderStyle(bsNone);
  full->SetScrollBars(ssNone);
  full->SetLegacyBitmap(true);
  full->setFixedSize(991, 552);
  full->OnResize = [full](TObject*) { full->Fit(true, 0); };
  layout->addWidget(full);

  // The thumbnail card at 100 %, on the card's own white background.
  auto* thumb = new TVistrelView(&window);
  thumb->SetBorderStyle(bsNone);
  thumb->SetScrollBars(ssNone);
  thumb->SetLegacyBitmap(true);
  thumb->SetBackground(clWhite);
  thumb->setFixedSize(680, 552);
  layout->addWidget(thumb);

  bool ok = false;
  GuardedCall([&] {
    ok = full->IO()->LoadFromFile(image, true);
    if (!ok) return;
    full->Fit(true, 0);
    thumb->Assign(full);
    BuildThumbnailCard(thumb->VXBitmap(), 640, 480, true, rfNone, true, clWhite, true, 4, 4, clBlack, clWhite);
  });
  if (!ok) {
    std::fprintf(stderr, "viewdemo: cannot read %s\n", image.c_str());
    return 1;
  }
  std::printf("%s: %d x %d, shown at %.2f %%; card %d x %d\n", image.c_str(), full->IO()->Params().Width,
              full->IO()->Params().Height, full->Zoom(), thumb->VXBitmap()->Width(), thumb->VXBitmap()->Height());

  window.show();
  if (!grabFile.empty()) {
    QTimer::singleShot(300, [&] {
      window.grab().save(QString::fromStdString(grabFile));
      QApplication::quit();
    });
  }
  return app.exec();
}
