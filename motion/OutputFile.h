#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace motionblend {

// One output file written through a temporary and moved into place at the end, so that a
// reader of the target sees either the previous file or the whole new one, never a part,
// and several runs writing the same name each leave a file that one of them wrote alone.
// Every file the system writes (results, grid pictures, the grid-value log) goes through it.
//
// The temporary lies in the folder of the file the name finally refers to: a symbolic link
// is followed, and its target is replaced while the link stays. On Linux the temporary has
// no name until Commit (O_TMPFILE), so a killed run leaves nothing behind; where the file
// system cannot do that, it gets a hidden unique name that every failure path removes.
// An existing target keeps its permission bits (and, where the process may set them, its
// owner and group). A target that exists but that the user may not write is refused, as
// writing it in place would be: the rename would otherwise replace a read-only file.
// A target that is not a regular file (a terminal, a pipe, /dev/null) is written in place.
//
// Errors throw TMessageError:
//   "Cannot create file "<full path>". <system error text>"  the temporary cannot be made,
//                                                            or cannot be moved into place;
//   "Cannot write file <full path>: <system error text>"     writing fails (a full disk:
//                                                            "No space left on device").
// Nothing of the target changes on any error; an object destroyed before Commit discards
// what was written.
class TOutputFile {
 public:
  // Opens the temporary for fileName. Throws "Cannot create file ...".
  explicit TOutputFile(const std::string& fileName);
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Appends bytes (buffered). Throws "Cannot write file ..." when the system refuses them.
  void Write(std::string_view bytes);
  void Write(const void* data, size_t size) {
    Write(std::string_view(static_cast<const char*>(data), size));
  }
  // A stream that appends to this file through Write; its write errors are thrown from the
  // stream call as the TMessageError above (the stream's exception mask includes badbit).
  std::ostream& Stream();
  // Writes what is buffered, gives the file the target's permission bits and moves it into
  // place. Throws "Cannot write file ..." or "Cannot create file ...". Call once.
  void Commit();

  // The name given to the constructor, and its full path as messages show it.
  const std::string& FileName() const { return fileName_; }
  const std::string& FullPath() const { return fullPath_; }

 private:
  void FlushBuffer();
  void Discard() noexcept;
  [[noreturn]] void FailWrite(int error);
  [[noreturn]] void FailCreate(int error);

  std::string fileName_;
  std::string fullPath_;
  // The file the name finally refers to, after following symbolic links.
  std::string target_;
  // The temporary's name when it has one (named fallback), empty for an unnamed temporary.
  std::string temporaryName_;
  int fd_ = -1;
  bool unnamed_ = false;
  bool inPlace_ = false;  // a target that is not a regular file, written directly
  bool committed_ = false;
  bool keepMode_ = false;  // the target existed: its mode, owner and group are kept
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::string buffer_;
  class TStreamBuffer;
  std::unique_ptr<TStreamBuffer> streamBuffer_;
  std::unique_ptr<std::ostream> stream_;
};

// Writes bytes as fileName through a TOutputFile: the whole file or nothing.
void SaveFileAtomically(const std::string& fileName, std::string_view bytes);

// For tests of the fallback: when false, temporaries always get a hidden unique name, as on
// file systems without unnamed files. Default true.
void UseUnnamedTemporaries(bool enabled);

}  // namespace motionblend
