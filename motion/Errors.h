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

}  // namespace motionblend
