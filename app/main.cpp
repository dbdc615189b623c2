// vistrel: enhances one photograph at a time.
//
//   vistrel [FILE]
//
// FILE, when given, is opened at start as the "Open" command would open it.
#include <QApplication>

#include <filesystem>
#include <memory>

#include "app/icons.h"
#include "app/mainwindow.h"
#include "platform/gui/application.h"
#include "platform/gui/exceptions.h"

int main(int argc, char** argv) {
  // 1. The platform's start-up.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("vistrel"));
  QApplication::setDesktopFileName(QStringLiteral("vistrel"));
  QApplication::setWindowIcon(ApplicationIcon());
  // 2. The application object.
  Application.SetTitle(QString::fromUtf8(kApplicationTitle));
  // 3. The main window.
  auto form = std::make_unique<TForm1>();
  Form1 = form.get();
  form->show();
  // The name as the bytes it was given in (Qt has taken its own options out of argv): a name
  // that is not UTF-8 still names its file.
  if (argc > 1) {
    const std::filesystem::path file = argv[1];
    GuardedCall([&] { form->OpenFile(file); });
  }
  // 4. The message loop, until the main window closes.
  const int rc = app.exec();
  form.reset();
  return rc;
}
