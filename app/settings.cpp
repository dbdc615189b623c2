/*
 * Reads and writes two remembered values through a fresh QSettings per call, whose destructor
 * writes pending changes.
 */
#include "app/settings.h"

#include <QFile>
#include <QSettings>

namespace {

// QSettings cannot be copied, so this must return the temporary itself, not a named local.
QSettings Store() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("vistrel"), QStringLiteral("vistrel")); }

}  // namespace

namespace appsettings {

QString LastFolder() { return Store().value(QStringLiteral("dialogs/lastFolder")).toString(); }

void SetLastFolderOf(const std::filesystem::path& file) {
  const QString folder = QFile::decodeName(QByteArray::fromStdString(file.parent_path().native()));
  // A bare name such as "a.jpg" has no parent path, so the folder stored earlier stays.
  if (!folder.isEmpty()) Store().setValue(QStringLiteral("dialogs/lastFolder"), folder);
}

QByteArray WindowGeometry() { return Store().value(QStringLiteral("window/geometry")).toByteArray(); }

void SetWindowGeometry(const QByteArray& geometry) { Store().setValue(QStringLiteral("window/geometry"), geometry); }

}  // namespace appsettings
