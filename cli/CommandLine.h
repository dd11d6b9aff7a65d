#pragma once

namespace motionblend {

// Exit statuses of the command-line tool.
inline constexpr int ExitSuccess = 0;
// An error with a message: an unreadable or malformed file, a bad option value, an
// unwritable output folder.
inline constexpr int ExitError = 1;
// The registration-curve blend found no timewarp path.
inline constexpr int ExitNoPath = 3;

// Runs `motionblend` with its subcommands info, resave, import, rc and li. Summaries go to
// standard output, messages and progress to standard error. Returns the exit status.
int RunCommandLine(int argc, char** argv);

}  // namespace motionblend
