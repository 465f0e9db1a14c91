#include "journal/private_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace journal {

namespace {

namespace fs = std::filesystem;

// Closes a file descriptor on every exit.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the failure of close itself.
  int close() {
    int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// fsync is the Linux form of the full flush: it returns once the drive reports the data and
// the metadata durable. Retried while a signal interrupts it. A folder is flushed so.
int sync_fd(int fd) {
  int r;
  do {
    r = ::fsync(fd);
  } while (r != 0 && errno == EINTR);
  return r;
}

// fdatasync flushes the data and the metadata needed to read it back (the size among them),
// not the times: all that a file written afresh and then renamed into place needs.
int sync_data(int fd) {
  int r;
  do {
    r = ::fdatasync(fd);
  } while (r != 0 && errno == EINTR);
  return r;
}

std::expected<void, IoError> write_all(int fd, const std::uint8_t* data, std::size_t size,
                                       const fs::path& path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno, fmt::format("écriture de {}", path.string())));
    }
    if (n == 0)
      return std::unexpected(
          IoError{IoErrorKind::WriteZero, 0,
                  fmt::format("écriture de {} : aucun octet accepté", path.string())});
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

fs::path staging_path(const fs::path& path) {
  // std::filesystem's extension follows the same rule: the text from the last dot of the
  // name, unless the name starts with that dot (".hidden" has none).
  fs::path tmp = path;
  if (path.has_extension()) {
    tmp.replace_extension("tmp");
  } else {
    tmp += ".tmp";
  }
  return tmp;
}

std::expected<void, IoError> write_private_atomic(const fs::path& path,
                                                  std::span<const std::uint8_t> bytes) {
  const fs::path tmp = staging_path(path);
  // A left-over staging file is removed, never reused: whatever sits at that name (a link
  // planted to make us write elsewhere, a file with wider rights) goes, and the new file is
  // made afresh with mode 0600. Should something reappear there meanwhile, the exclusive
  // creation fails instead of following it.
  int removal_error = 0;
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) removal_error = errno;
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    // A read-only folder refuses the removal of a name that is not there as well: what
    // failed is then the creation. Only a left-over file still in the way is the removal's
    // failure.
    if (removal_error != 0 && errno == EEXIST)
      return std::unexpected(
          IoError::from_errno(removal_error, fmt::format("suppression de {}", tmp.string())));
    return std::unexpected(IoError::from_errno(errno, fmt::format("ouverture de {}", tmp.string())));
  }
  if (auto w = write_all(fd.get(), bytes.data(), bytes.size(), tmp); !w) return w;
  if (sync_data(fd.get()) != 0)
    return std::unexpected(
        IoError::from_errno(errno, fmt::format("synchronisation de {}", tmp.string())));
  if (fd.close() != 0)
    return std::unexpected(IoError::from_errno(errno, fmt::format("fermeture de {}", tmp.string())));
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return std::unexpected(IoError::from_errno(
        errno, fmt::format("remplacement de {} par {}", path.string(), tmp.string())));
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    Fd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
      return std::unexpected(
          IoError::from_errno(errno, fmt::format("ouverture de {}", parent.string())));
    if (sync_fd(dir.get()) != 0)
      return std::unexpected(
          IoError::from_errno(errno, fmt::format("synchronisation de {}", parent.string())));
  }
  return {};
}

std::expected<void, IoError> write_private_atomic(const fs::path& path, std::string_view bytes) {
  return write_private_atomic(
      path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::expected<std::vector<std::uint8_t>, IoError> read_whole_file(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return std::unexpected(IoError::from_errno(errno, fmt::format("ouverture de {}", path.string())));
  std::vector<std::uint8_t> out;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno, fmt::format("lecture de {}", path.string())));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::expected<void, IoError> create_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return std::unexpected(IoError::from_error_code(ec, fmt::format("création de {}", dir.string())));
  // The mode is set on the folder itself: a link in its place is refused, not followed.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0)
    return std::unexpected(IoError::from_errno(errno, fmt::format("ouverture de {}", dir.string())));
  if (::fchmod(fd.get(), 0700) != 0)
    return std::unexpected(IoError::from_errno(errno, fmt::format("droits de {}", dir.string())));
  return {};
}

}  // namespace journal
