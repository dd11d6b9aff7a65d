#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace motionblend {

namespace detail {
// A written temporary on its way to its target; closing or removing it is its owner's job.
struct TTemporary {
  std::string Target;    // the file it replaces (symbolic links followed)
  std::string FullPath;  // the target's name as messages show it
  std::string Name;      // its hidden name, empty while it has none (O_TMPFILE)
  int Fd = -1;
  int SignalSlot = -1;  // where the signal handler finds Name, or -1
};
}  // namespace detail

// One output file written through a temporary and moved into place at the end, so that a
// reader of the target sees either the previous file or the whole new one, never a part,
// and several runs writing the same name each leave a file that one of them wrote alone.
// Every file the system writes (results, grid pictures, the grid-value log) goes through it.
//
// The temporary lies in the folder of the file the name finally refers to: a symbolic link
// is followed, and its target is replaced while the link stays. On Linux the temporary has
// no name until Commit (O_TMPFILE); where the file system cannot do that, it gets a hidden
// name ".NAME.HOST.PID-N-T.tmp" (the target's name, the host, the process) that every
// failure path removes. Replacing an existing target from an unnamed file still needs a
// hidden name for the moment between the link and the rename: a process killed there (or
// killed while it writes a named temporary) leaves that file behind, and the next
// TOutputFile for the same target on the same host removes every such temporary whose
// process is gone (temporaries of other hosts are left alone). Temporaries that have a name
// are also removed on SIGTERM and SIGINT once RemoveTemporariesOnSignals has run.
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
  // Writes bytes at `offset` of the file written so far, over what is there (what Write
  // buffered goes first; the end of the file stays where it was unless the bytes go past
  // it): for setting a few bytes of a file already written. Throws "Cannot write file ..."
  // when the system refuses them, as Write does (a pipe: "Illegal seek").
  void WriteAt(uint64_t offset, std::string_view bytes);
  // Whether WriteAt can work: false for a target written in place that cannot seek (a pipe,
  // a terminal).
  bool CanWriteAt() const;
  // When the file is to replace an existing one: writes what is buffered and returns a task
  // that asks the system to start writing the file's bytes so far to the disk, without
  // waiting for the disk; an empty function otherwise. Replacing a file makes some file
  // systems (ext4) do that inside the rename, while the caller waits: the task, run on
  // another thread while other work goes on, takes it off the commit. The task holds its
  // own handle of the file, so it may run on any thread, before or after Commit. Only a
  // hint: a refusal changes nothing. Throws as Write does.
  std::function<void()> WritebackTask();
  // A stream that appends to this file through Write; its write errors are thrown from the
  // stream call as the TMessageError above (the stream's exception mask includes badbit).
  std::ostream& Stream();
  // Writes what is buffered, gives the file the target's permission bits and moves it into
  // place; while a TOutputBatch exists the move waits for the batch's Commit instead.
  // Throws "Cannot write file ..." or "Cannot create file ...". Call once.
  void Commit();

  // The name given to the constructor, and its full path as messages show it.
  const std::string& FileName() const { return fileName_; }
  const std::string& FullPath() const { return fullPath_; }

 private:
  void FlushBuffer();
  [[noreturn]] void FailWrite(int error);
  [[noreturn]] void FailCreate(int error);

  std::string fileName_;
  std::string fullPath_;
  // The temporary and the file the name finally refers to (symbolic links followed).
  detail::TTemporary temporary_;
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

// The outputs of one run, replaced together at the end or not at all. While a batch exists,
// TOutputFile::Commit (on any thread) only finishes the file and hands it to the batch;
// the batch's Commit then moves every file into place. A batch destroyed without Commit (a
// run that fails, is cancelled or runs out of memory) discards them all, so the previous
// outputs stay as they were: a folder never mixes the files of a failed run with older
// ones. One batch at a time; the command's driver makes it.
class TOutputBatch {
 public:
  TOutputBatch();
  ~TOutputBatch();
  TOutputBatch(const TOutputBatch&) = delete;
  TOutputBatch& operator=(const TOutputBatch&) = delete;

  // Moves every file handed over into place, in the order they were committed; a target
  // committed twice gets its last file. First every file gets its hidden name beside its
  // target (the step that can fail for want of room), then the renames follow, so a failure
  // in the first step replaces nothing. Throws "Cannot create file ...". Call once.
  void Commit();

 private:
  friend class TOutputFile;
  void Take(detail::TTemporary file);
  std::mutex mutex_;  // commits may come from several threads
  std::vector<detail::TTemporary> files_;
  bool committed_ = false;
};

// Writes bytes as fileName through a TOutputFile: the whole file or nothing.
void SaveFileAtomically(const std::string& fileName, std::string_view bytes);

// For tests of the fallback: when false, temporaries always get a hidden unique name, as on
// file systems without unnamed files. Default true.
void UseUnnamedTemporaries(bool enabled);

// Installs handlers for SIGTERM and SIGINT that remove the temporaries that have a name and
// then end the process by the same signal, as it would have ended without them. The
// command-line tool calls it once at its start.
void RemoveTemporariesOnSignals();

// For tests of a kill between the link and the rename: when true, a commit that replaces an
// existing target stops its process (SIGSTOP) once the hidden name exists, before the
// rename. Default false.
void StopBeforeRenameForTests(bool enabled);

}  // namespace motionblend
