#pragma once

#include <string>

namespace motionblend {

// Where the window writes. Started from a folder the user may write (the build tree, a
// checkout), the results go to "stream" beside the program and the log to the start-up
// folder, as they always have. An installed program lives in a folder the user cannot
// write (/usr/bin) and is started from the desktop menu in one (/ or the home folder, which
// may be read-only); then the per-user data folder takes their place.

// The per-user data folder: "motionblend" in the XDG data home ($XDG_DATA_HOME, or
// ~/.local/share when it is not set). Not created here.
std::string UserDataFolder();

// True when `folder` exists or can be created, and a file can be created in it.
bool IsWritableFolder(const std::string& folder);

// The folder of the results and the grid picture: "stream" in programFolder when it can be
// written there, otherwise "stream" in UserDataFolder(). Created when missing (as far as
// the system allows).
std::string ResultsFolder(const std::string& programFolder);

// ResultsFolder for a command that writes its results there: throws TMessageError naming the
// folder and the system's reason when neither folder can be written, before anything is.
std::string UsableResultsFolder(const std::string& programFolder);

// The folder of the grid-value log: startFolder when a file can be created there,
// otherwise UserDataFolder() (created when missing).
std::string LogFolder(const std::string& startFolder);

}  // namespace motionblend
