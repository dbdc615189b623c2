#pragma once
// What the application remembers from one run to the next (QSettings, in the user's
// configuration folder): the folder the open and save dialogs used last, and the main
// window's size and position.
#include <QByteArray>
#include <QString>

#include <filesystem>

namespace appsettings {

// The folder of the file last opened or saved; empty before the first.
QString LastFolder();
void SetLastFolderOf(const std::filesystem::path& file);

// The main window's geometry as QWidget::saveGeometry gives it; empty when none was kept.
QByteArray WindowGeometry();
void SetWindowGeometry(const QByteArray& geometry);

}  // namespace appsettings
