#include "viewer/DataFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "motion/Errors.h"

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

std::string UsableResultsFolder(const std::string& programFolder) {
  const std::string folder = ResultsFolder(programFolder);
  std::error_code failed;
  std::filesystem::create_directories(folder, failed);
  if (!failed && IsWritableFolder(folder)) return folder;
  // The reason: the folder's own failure, or that of making a file in it.
  std::string reason = failed ? failed.message() : std::string();
  if (reason.empty()) {
    const std::string probe = folder + "/.motionblend-probe";
    errno = 0;
    if (std::FILE* file = std::fopen(probe.c_str(), "wb")) {
      std::fclose(file);
      std::remove(probe.c_str());
      reason = "a file made there cannot be kept";
    } else {
      reason = std::strerror(errno != 0 ? errno : EACCES);
    }
  }
  throw TMessageError("The results folder \"" + folder + "\" cannot be used (" + reason +
                      "): nothing was written");
}

std::string LogFolder(const std::string& startFolder) {
  if (IsWritableFolder(startFolder)) return startFolder;
  const std::string own = UserDataFolder();
  QDir().mkpath(QString::fromStdString(own));
  return own;
}

}  // namespace motionblend
