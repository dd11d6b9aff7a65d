#include "motion/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <streambuf>

#include "motion/Errors.h"

namespace motionblend {

namespace {

namespace fs = std::filesystem;

std::atomic<bool> unnamedTemporaries{true};
std::atomic<unsigned> temporaryCounter{0};

// Symbolic links followed before giving up, as the system does (ELOOP).
constexpr int MaxLinkHops = 40;
// Writes are gathered up to this size before they reach the system.
constexpr size_t BufferSize = size_t{1} << 16;

// The file a name finally refers to: symbolic links in the last component are followed
// (a relative link is relative to the link's folder). Names that do not exist are kept.
std::string FollowLinks(const std::string& fileName, int& error) {
  fs::path path = fileName;
  error = 0;
  for (int hop = 0; hop <= MaxLinkHops; ++hop) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path.string();
    std::error_code readError;
    const fs::path link = fs::read_symlink(path, readError);
    if (readError) {
      error = readError.value();
      return path.string();
    }
    path = link.is_absolute() ? link : path.parent_path() / link;
  }
  error = ELOOP;
  return path.string();
}

std::string FolderOf(const std::string& fileName) {
  const fs::path folder = fs::path(fileName).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

// The host part of temporary names: the host name with characters that could confuse the
// name's parsing ('.', '/', '-') turned into '_'.
const std::string& HostTag() {
  static const std::string tag = [] {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return std::string("host");
    std::string text = host;
    for (char& c : text) {
      if (c == '.' || c == '/' || c == '-') c = '_';
    }
    return text;
  }();
  return tag;
}

// A hidden name beside the target that no other process or object uses:
// ".NAME.HOST.PID-N-T.tmp", N counting this process's temporaries and T a clock reading.
std::string UniqueTemporaryName(const std::string& target) {
  const fs::path path = target;
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string name = ".";
  name += path.filename().string();
  name += '.';
  name += HostTag();
  name += '.';
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(temporaryCounter++);
  name += '-';
  name += std::to_string(static_cast<unsigned long long>(ticks) % 1000000);
  name += ".tmp";
  return (path.parent_path() / name).string();
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process that made `name`, when it is a temporary of `targetName` made on this host
// (".NAME.HOST.PID-N-T.tmp"); 0 otherwise.
pid_t TemporaryOwner(std::string_view name, const std::string& targetName) {
  const std::string prefix = "." + targetName + "." + HostTag() + ".";
  constexpr std::string_view suffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return 0;
  std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const size_t dash1 = rest.find('-');
  const size_t dash2 = dash1 == std::string_view::npos ? dash1 : rest.find('-', dash1 + 1);
  if (dash2 == std::string_view::npos) return 0;
  const std::string_view pid = rest.substr(0, dash1);
  if (!AllDigits(pid) || pid.size() > 9 || !AllDigits(rest.substr(dash1 + 1, dash2 - dash1 - 1)) ||
      !AllDigits(rest.substr(dash2 + 1))) {
    return 0;
  }
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

bool ProcessExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the temporaries of `target` that processes of this host left behind when they
// were killed (their process is gone). Errors are ignored: this is tidying, and a file that
// cannot be removed changes nothing for this run.
// Each target is tidied once per process: a run that writes many files into one large folder
// reads the folder once per target, not once per write.
void RemoveAbandonedTemporaries(const std::string& target) {
  static std::mutex tidiedMutex;
  static std::set<std::string> tidied;
  {
    const std::lock_guard lock(tidiedMutex);
    if (!tidied.insert(target).second) return;
  }
  const fs::path path = target;
  const std::string targetName = path.filename().string();
  std::error_code error;
  fs::directory_iterator entries(FolderOf(target), error);
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const std::string name = entries->path().filename().string();
    const pid_t owner = TemporaryOwner(name, targetName);
    if (owner <= 0 || owner == ::getpid() || ProcessExists(owner)) continue;
    std::error_code ignored;
    fs::remove(entries->path(), ignored);
  }
}

// ---- the signal handler's list of named temporaries ------------------------------------
// A handler may only make async-signal-safe calls: the names live in fixed slots, claimed
// and freed with atomic operations, and the handler reads only slots marked full.

constexpr int SignalSlots = 64;
struct TSignalSlot {
  std::atomic<int> State{0};  // 0 free, 1 being filled, 2 holds a name
  char Name[PATH_MAX] = {};
};
TSignalSlot signalSlots[SignalSlots];

// Puts the name in a free slot; -1 when every slot is taken or the name is too long (the
// temporary is then only removed by a later run).
int RegisterTemporary(const std::string& name) {
  if (name.size() >= PATH_MAX) return -1;
  for (int i = 0; i < SignalSlots; ++i) {
    int expected = 0;
    if (!signalSlots[i].State.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(signalSlots[i].Name, name.c_str(), name.size() + 1);
    signalSlots[i].State.store(2);
    return i;
  }
  return -1;
}

void UnregisterTemporary(int& slot) {
  if (slot >= 0) signalSlots[slot].State.store(0);
  slot = -1;
}

extern "C" void RemoveTemporariesAndEnd(int signal) {
  for (TSignalSlot& slot : signalSlots) {
    if (slot.State.load() == 2) ::unlink(slot.Name);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

std::atomic<bool> stopBeforeRename{false};

// Gives `create` hidden unique names beside the target until it makes its file under one
// (returns true) or fails for another reason than a name in use (returns false, errno
// set). Returns the name it took, or an empty name with errno set (EEXIST when 16 names in
// a row were taken).
template <typename TCreate>
std::string CreateUniquelyNamed(const std::string& target, TCreate create) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = UniqueTemporaryName(target);
    if (create(name)) return name;
    if (errno != EEXIST) return {};
  }
  errno = EEXIST;
  return {};
}

// Writes all bytes, resuming after interruptions and partial writes. Returns 0, or the
// system's error number.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return 0;
}

// Whether an unnamed file can later be given a name through /proc/self/fd.
bool CanLinkUnnamed() {
  struct stat status;
  return unnamedTemporaries && ::stat("/proc/self/fd", &status) == 0;
}

bool UnnamedUnsupported(int error) {
  // Kernels or file systems without O_TMPFILE answer with one of these.
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOTSUP;
}

}  // namespace

// Hands stream output to TOutputFile::Write (which buffers) and lets its errors through.
class TOutputFile::TStreamBuffer : public std::streambuf {
 public:
  explicit TStreamBuffer(TOutputFile& file) : file_(file) {}

 protected:
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    file_.Write(data, static_cast<size_t>(size));
    return size;
  }
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char byte = traits_type::to_char_type(ch);
    file_.Write(&byte, 1);
    return ch;
  }
  int sync() override {
    file_.FlushBuffer();
    return 0;
  }

 private:
  TOutputFile& file_;
};

namespace {

std::atomic<TOutputBatch*> currentBatch{nullptr};

// Closes the temporary and removes its name, if it has one.
void DiscardTemporary(detail::TTemporary& temporary) noexcept {
  if (temporary.Fd >= 0) ::close(temporary.Fd);
  temporary.Fd = -1;
  if (!temporary.Name.empty()) ::unlink(temporary.Name.c_str());
  temporary.Name.clear();
  UnregisterTemporary(temporary.SignalSlot);
}

[[noreturn]] void FailCreateAt(const std::string& fullPath, int error) {
  throw TMessageError("Cannot create file \"" + fullPath + "\". " +
                      std::strerror(error != 0 ? error : EIO));
}

// Gives an unnamed temporary a hidden name beside its target (named ones have one).
// Returns 0 or the system's error number.
int NameTemporary(detail::TTemporary& temporary) {
  if (!temporary.Name.empty()) return 0;
  const std::string self = "/proc/self/fd/" + std::to_string(temporary.Fd);
  temporary.Name = CreateUniquelyNamed(temporary.Target, [&self](const std::string& name) {
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  });
  if (temporary.Name.empty()) return errno;
  temporary.SignalSlot = RegisterTemporary(temporary.Name);
  return 0;
}

// The last step of a commit: the named temporary replaces its target. Returns 0 or the
// system's error number.
int RenameTemporary(detail::TTemporary& temporary) {
  if (stopBeforeRename) ::raise(SIGSTOP);
  if (::rename(temporary.Name.c_str(), temporary.Target.c_str()) != 0) return errno;
  temporary.Name.clear();
  UnregisterTemporary(temporary.SignalSlot);
  if (temporary.Fd >= 0) ::close(temporary.Fd);
  temporary.Fd = -1;
  return 0;
}

}  // namespace

TOutputFile::TOutputFile(const std::string& fileName)
    : fileName_(fileName), fullPath_(AbsolutePath(fileName)) {
  if (fileName.empty()) throw TMessageError(NoFileNamedMessage);
  int error = 0;
  temporary_.Target = FollowLinks(fileName, error);
  temporary_.FullPath = fullPath_;
  if (error != 0) FailCreate(error);
  const std::string& target = temporary_.Target;

  struct stat status;
  if (::stat(target.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) FailCreate(EISDIR);
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) FailCreate(errno);
    if (!S_ISREG(status.st_mode)) {
      // A device or a pipe cannot be replaced by a rename: it is written as it is.
      inPlace_ = true;
      temporary_.Fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (temporary_.Fd < 0) FailCreate(errno);
      return;
    }
    keepMode_ = true;
    mode_ = status.st_mode & 07777;
    owner_ = status.st_uid;
    group_ = status.st_gid;
  }
  RemoveAbandonedTemporaries(target);

  if (CanLinkUnnamed()) {
    temporary_.Fd = ::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (temporary_.Fd >= 0) return;
    if (!UnnamedUnsupported(errno)) FailCreate(errno);
  }
  int fd = -1;
  temporary_.Name = CreateUniquelyNamed(target, [&fd](const std::string& name) {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd >= 0;
  });
  if (temporary_.Name.empty()) FailCreate(errno);
  temporary_.Fd = fd;
  temporary_.SignalSlot = RegisterTemporary(temporary_.Name);
}

TOutputFile::~TOutputFile() {
  if (!committed_) DiscardTemporary(temporary_);
}

void TOutputFile::FailWrite(int error) {
  DiscardTemporary(temporary_);
  throw TMessageError("Cannot write file " + fullPath_ + ": " +
                      std::strerror(error != 0 ? error : EIO));
}

void TOutputFile::FailCreate(int error) {
  DiscardTemporary(temporary_);
  FailCreateAt(fullPath_, error);
}

void TOutputFile::Write(std::string_view bytes) {
  if (temporary_.Fd < 0) FailWrite(EBADF);
  if (buffer_.size() + bytes.size() <= BufferSize) {
    buffer_.append(bytes);
    return;
  }
  FlushBuffer();
  if (bytes.size() < BufferSize) {
    buffer_.append(bytes);
    return;
  }
  if (const int error = WriteAll(temporary_.Fd, bytes); error != 0) FailWrite(error);
}

void TOutputFile::FlushBuffer() {
  if (temporary_.Fd < 0) FailWrite(EBADF);
  if (const int error = WriteAll(temporary_.Fd, buffer_); error != 0) FailWrite(error);
  buffer_.clear();
}

void TOutputFile::WriteAt(uint64_t offset, std::string_view bytes) {
  FlushBuffer();
  while (!bytes.empty()) {
    const ssize_t written =
        ::pwrite(temporary_.Fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      FailWrite(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(written));
    offset += static_cast<uint64_t>(written);
  }
}

std::function<void()> TOutputFile::WritebackTask() {
  if (inPlace_ || !keepMode_ || temporary_.Fd < 0) return {};
  FlushBuffer();
  const int handle = ::fcntl(temporary_.Fd, F_DUPFD_CLOEXEC, 0);
  if (handle < 0) return {};
  const std::shared_ptr<const int> owned(new int(handle), [](const int* fd) {
    ::close(*fd);
    delete fd;
  });
  // SYNC_FILE_RANGE_WRITE starts the write of every dirty page and returns.
  return [owned] {
    [[maybe_unused]] const int ignored = ::sync_file_range(*owned, 0, 0, SYNC_FILE_RANGE_WRITE);
  };
}

bool TOutputFile::CanWriteAt() const {
  return temporary_.Fd >= 0 && ::lseek(temporary_.Fd, 0, SEEK_CUR) >= 0;
}

std::ostream& TOutputFile::Stream() {
  if (!stream_) {
    streamBuffer_ = std::make_unique<TStreamBuffer>(*this);
    stream_ = std::make_unique<std::ostream>(streamBuffer_.get());
    stream_->exceptions(std::ios::badbit);
  }
  return *stream_;
}

void TOutputFile::Commit() {
  if (committed_) return;
  FlushBuffer();
  if (inPlace_) {
    committed_ = true;
    const int fd = temporary_.Fd;
    temporary_.Fd = -1;
    if (::close(fd) != 0) FailWrite(errno);
    return;
  }
  if (keepMode_) {
    // The owner first: changing it may clear the set-user-ID bits that fchmod then restores.
    // Only a privileged process may give the file away; otherwise it stays the user's own.
    if (owner_ != ::geteuid() || group_ != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(temporary_.Fd, owner_, group_);
    }
    if (::fchmod(temporary_.Fd, mode_) != 0) FailWrite(errno);
  }
  if (!temporary_.Name.empty()) {
    // A named temporary is complete once closed: a close that fails may have lost data.
    const int fd = temporary_.Fd;
    temporary_.Fd = -1;
    if (::close(fd) != 0) FailWrite(errno);
  }
  if (TOutputBatch* batch = currentBatch.load()) {
    // The batch owns the temporary from here and moves it into place with the others.
    batch->Take(std::move(temporary_));
    temporary_ = {};
    committed_ = true;
    return;
  }
  if (temporary_.Name.empty()) {
    // An unnamed temporary for a new target gets the target's name at once; an existing
    // target is replaced through a hidden name and a rename, since a link never replaces a
    // name.
    const std::string self = "/proc/self/fd/" + std::to_string(temporary_.Fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_.Target.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      committed_ = true;
      ::close(temporary_.Fd);
      temporary_.Fd = -1;
      return;
    }
    if (errno != EEXIST) FailCreate(errno);
    if (const int error = NameTemporary(temporary_); error != 0) FailCreate(error);
  }
  if (const int error = RenameTemporary(temporary_); error != 0) FailCreate(error);
  committed_ = true;
}

TOutputBatch::TOutputBatch() {
  TOutputBatch* expected = nullptr;
  if (!currentBatch.compare_exchange_strong(expected, this)) {
    throw std::logic_error("TOutputBatch: a batch already exists");
  }
}

TOutputBatch::~TOutputBatch() {
  currentBatch.store(nullptr);
  for (detail::TTemporary& file : files_) DiscardTemporary(file);
}

void TOutputBatch::Take(detail::TTemporary file) {
  const std::lock_guard lock(mutex_);
  for (detail::TTemporary& earlier : files_) {
    if (earlier.Target == file.Target) DiscardTemporary(earlier);
  }
  files_.push_back(std::move(file));
}

void TOutputBatch::Commit() {
  if (committed_) return;
  // Files committed after this point are moved into place by themselves.
  currentBatch.store(nullptr);
  committed_ = true;
  const std::lock_guard lock(mutex_);
  for (detail::TTemporary& file : files_) {
    if (file.Fd < 0 && file.Name.empty()) continue;  // replaced by a later file
    if (const int error = NameTemporary(file); error != 0) FailCreateAt(file.FullPath, error);
  }
  for (detail::TTemporary& file : files_) {
    if (file.Name.empty()) continue;
    if (const int error = RenameTemporary(file); error != 0) FailCreateAt(file.FullPath, error);
  }
  files_.clear();
}

void SaveFileAtomically(const std::string& fileName, std::string_view bytes) {
  TOutputFile file(fileName);
  file.Write(bytes);
  file.Commit();
}

void UseUnnamedTemporaries(bool enabled) { unnamedTemporaries = enabled; }

void RemoveTemporariesOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndEnd;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGINT);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

void StopBeforeRenameForTests(bool enabled) { stopBeforeRename = enabled; }

}  // namespace motionblend
