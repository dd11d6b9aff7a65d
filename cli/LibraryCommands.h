#pragma once

#include <CLI/CLI.hpp>
#include <memory>

namespace motionblend {

// The clip-library subcommands of the command-line tool: "scan" (every pair of many clips,
// one summary line each) and "transition" (one clip turning into another, as one BVH).
class TLibraryCommands {
 public:
  // Adds both subcommands and their options to app.
  explicit TLibraryCommands(CLI::App& app);
  ~TLibraryCommands();
  TLibraryCommands(const TLibraryCommands&) = delete;
  TLibraryCommands& operator=(const TLibraryCommands&) = delete;

  // Whether one of them was parsed, and running it (the exit status).
  bool Parsed() const;
  int Run();

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

}  // namespace motionblend
