#pragma once

// Runs the real motionblend executable (MOTIONBLEND_EXE) for the command-line tests.
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"

namespace motionblend::test {

// What one run of the tool gave: its exit status and its standard output and error.
struct TRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs motionblend with the arguments (already quoted for the shell) in folder `dir`, after
// the shell commands of `prefix` (for instance "ulimit -v 60000; ").
inline TRun RunTool(const TTempDir& dir, const std::string& arguments,
                    const std::string& prefix = "") {
  const std::string out = dir.File("stdout.txt");
  const std::string err = dir.File("stderr.txt");
  const std::string command = "cd '" + dir.Path().string() + "' && " + prefix +
                              "'" MOTIONBLEND_EXE "' " + arguments + " >'" + out + "' 2>'" + err +
                              "'";
  const int raw = std::system(command.c_str());
  TRun run;
  run.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.Out = ReadBytes(out);
  run.Err = ReadBytes(err);
  return run;
}

// The text in single quotes, for the shell.
inline std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace motionblend::test
