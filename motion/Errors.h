#pragma once

#include <stdexcept>
#include <string>

namespace motionblend {

// An error that carries a message for the user, worded exactly as the system shows it
// ("BVH HIERARCHY required", "'x' is not a valid integer value", ...). The core never
// catches these to hide them: the viewer shows the message in a box, the command-line
// tool prints it and exits non-zero.
class TMessageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The absolute, normalised form of fileName, as messages about files show it ("Cannot open
// file "<full path>". ..."); the name as given when the system cannot make it absolute.
std::string AbsolutePath(const std::string& fileName);

// The message for an empty file name, given to a reader or a writer: no file was named, as
// opposed to a file that cannot be opened.
inline constexpr const char* NoFileNamedMessage = "No file was named (the file name is empty)";

// A failure of the BVH reader. what() is exactly the reader's message; Line tells where the
// reader stopped, so that the command-line tool can print "FILE:LINE: message" while the
// window keeps showing the message alone.
class TBvhReadError : public TMessageError {
 public:
  TBvhReadError(const std::string& message, int line) : TMessageError(message), Line(line) {}

  // 1-based number of the line the message is about (for a file that ends too early, the
  // line that is missing); 0 when no line applies, as when the file cannot be opened.
  int Line = 0;
};

}  // namespace motionblend
