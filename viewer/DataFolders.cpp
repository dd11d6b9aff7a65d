#include "viewer/DataFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace motionblend {

std::string UserDataFolder() {
  // GenericDataLocation's writable entry is $XDG_DATA_HOME, or ~/.local/share.
  const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return (home + QStringLiteral("/motionblend")).toStdString();
}

bool IsWritableFolder(const std::string& folder) {
  const QString path = QString::fromStdString(folder);
  if (!QDir().mkpath(path)) return false;
  // A file is really made and removed: the permission bits alone do not tell a read-only
  // file system, and a privileged user passes every permission check.
  QTemporaryFile probe(path + QStringLiteral("/.motionblend-probe-XXXXXX"));
  return probe.open();
}

std::string ResultsFolder(const std::string& programFolder) {
  const std::string beside = programFolder + "/stream";
  if (IsWritableFolder(beside)) return beside;
  const std::string own = UserDataFolder() + "/stream";
  QDir().mkpath(QString::fromStdString(own));
  return own;
}

std::string LogFolder(const std::string& startFolder) {
  if (IsWritableFolder(startFolder)) return startFolder;
  const std::string own = UserDataFolder();
  QDir().mkpath(QString::fromStdString(own));
  return own;
}

}  // namespace motionblend
