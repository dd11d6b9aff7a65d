#include "motion/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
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

// A hidden name beside the target that no other process or object uses.
std::string UniqueTemporaryName(const std::string& target) {
  const fs::path path = target;
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  std::string name = ".";
  name += path.filename().string();
  name += '.';
  name += std::to_string(::getpid());
  name += '-';
  name += std::to_string(temporaryCounter++);
  name += '-';
  name += std::to_string(static_cast<unsigned long long>(ticks) % 1000000);
  name += ".tmp";
  return (path.parent_path() / name).string();
}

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

int OpenNamed(const std::string& target, std::string& temporaryName) {
  int fd = -1;
  temporaryName = CreateUniquelyNamed(target, [&fd](const std::string& name) {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return fd >= 0;
  });
  return temporaryName.empty() ? -1 : fd;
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

TOutputFile::TOutputFile(const std::string& fileName)
    : fileName_(fileName), fullPath_(AbsolutePath(fileName)) {
  int error = 0;
  target_ = FollowLinks(fileName, error);
  if (error != 0) FailCreate(error);

  struct stat status;
  if (::stat(target_.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) FailCreate(EISDIR);
    if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) FailCreate(errno);
    if (!S_ISREG(status.st_mode)) {
      // A device or a pipe cannot be replaced by a rename: it is written as it is.
      inPlace_ = true;
      fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd_ < 0) FailCreate(errno);
      return;
    }
    keepMode_ = true;
    mode_ = status.st_mode & 07777;
    owner_ = status.st_uid;
    group_ = status.st_gid;
  }

  if (CanLinkUnnamed()) {
    fd_ = ::open(FolderOf(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      unnamed_ = true;
      return;
    }
    if (!UnnamedUnsupported(errno)) FailCreate(errno);
  }
  fd_ = OpenNamed(target_, temporaryName_);
  if (fd_ < 0) FailCreate(errno);
}

TOutputFile::~TOutputFile() {
  if (!committed_) Discard();
}

void TOutputFile::Discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporaryName_.empty()) ::unlink(temporaryName_.c_str());
  temporaryName_.clear();
}

void TOutputFile::FailWrite(int error) {
  Discard();
  throw TMessageError("Cannot write file " + fullPath_ + ": " +
                      std::strerror(error != 0 ? error : EIO));
}

void TOutputFile::FailCreate(int error) {
  Discard();
  throw TMessageError("Cannot create file \"" + fullPath_ + "\". " +
                      std::strerror(error != 0 ? error : EIO));
}

void TOutputFile::Write(std::string_view bytes) {
  if (fd_ < 0) FailWrite(EBADF);
  if (buffer_.size() + bytes.size() <= BufferSize) {
    buffer_.append(bytes);
    return;
  }
  FlushBuffer();
  if (bytes.size() < BufferSize) {
    buffer_.append(bytes);
    return;
  }
  if (const int error = WriteAll(fd_, bytes); error != 0) FailWrite(error);
}

void TOutputFile::FlushBuffer() {
  if (fd_ < 0) FailWrite(EBADF);
  if (const int error = WriteAll(fd_, buffer_); error != 0) FailWrite(error);
  buffer_.clear();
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
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) FailWrite(errno);
    return;
  }
  if (keepMode_) {
    // The owner first: changing it may clear the set-user-ID bits that fchmod then restores.
    // Only a privileged process may give the file away; otherwise it stays the user's own.
    if (owner_ != ::geteuid() || group_ != ::getegid()) {
      [[maybe_unused]] const int ignored = ::fchown(fd_, owner_, group_);
    }
    if (::fchmod(fd_, mode_) != 0) FailWrite(errno);
  }
  if (unnamed_) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    // A new target gets the file's name at once; an existing one is replaced through a
    // hidden name and a rename, since a link never replaces a name.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno != EEXIST) FailCreate(errno);
      temporaryName_ = CreateUniquelyNamed(target_, [&self](const std::string& name) {
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
      });
      if (temporaryName_.empty()) FailCreate(errno);
      if (::rename(temporaryName_.c_str(), target_.c_str()) != 0) FailCreate(errno);
      temporaryName_.clear();
    }
    committed_ = true;
    ::close(fd_);
    fd_ = -1;
    return;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) FailWrite(errno);
  if (::rename(temporaryName_.c_str(), target_.c_str()) != 0) FailCreate(errno);
  temporaryName_.clear();
  committed_ = true;
}

void SaveFileAtomically(const std::string& fileName, std::string_view bytes) {
  TOutputFile file(fileName);
  file.Write(bytes);
  file.Commit();
}

void UseUnnamedTemporaries(bool enabled) { unnamedTemporaries = enabled; }

}  // namespace motionblend
