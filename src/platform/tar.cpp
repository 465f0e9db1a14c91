#include "platform/tar.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace platform {

namespace {

constexpr std::size_t kBlock = 512;
using Block = std::array<unsigned char, kBlock>;
using Result = std::expected<void, std::string>;

Result refuse(std::string text) { return std::unexpected(std::move(text)); }

// Sole owner of a descriptor, with -1 for none. Moving empties the source, so a descriptor is
// closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor and keep -1.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The decompressed stream of a gzip file (several members one after another included).
class GzReader {
 public:
  explicit GzReader(int fd) {
    // gzclose_r closes the descriptor it was given, so the reader works on a duplicate and the
    // caller's stays open. A duplicate shares its file offset with the original: the rewind and
    // the reads move the caller's offset too.
    int copy = ::dup(fd);
    if (copy < 0) return;
    if (::lseek(copy, 0, SEEK_SET) < 0) {
      ::close(copy);
      return;
    }
    gz_ = gzdopen(copy, "rb");
    // gzdopen takes ownership only when it succeeds; after a failure the duplicate is still ours
    // to close.
    if (gz_ == nullptr) ::close(copy);
  }
  ~GzReader() {
    if (gz_ != nullptr) gzclose_r(gz_);
  }
  GzReader(const GzReader&) = delete;
  GzReader& operator=(const GzReader&) = delete;

  // Must be checked before any read, since the constructor reports its failures only through this.
  bool ok() const { return gz_ != nullptr; }

  // Exactly `n` bytes, or false (end of the stream, damage, truncation).
  bool read(void* into, std::size_t n) {
    auto* p = static_cast<unsigned char*>(into);
    while (n > 0) {
      // gzread takes an unsigned count and returns an int, so large requests go in pieces of at
      // most 1 MiB.
      unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(n, 1u << 20));
      int got = gzread(gz_, p, chunk);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<std::size_t>(got);
    }
    return true;
  }

  bool skip(std::uint64_t n) {
    std::array<unsigned char, 1 << 14> sink;
    while (n > 0) {
      std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, sink.size()));
      if (!read(sink.data(), chunk)) return false;
      n -= chunk;
    }
    return true;
  }

  // After the end marker: the rest of the stream must decompress without error.
  bool drain() {
    std::array<unsigned char, 1 << 14> sink;
    int got;
    while ((got = gzread(gz_, sink.data(), sink.size())) > 0) {
    }
    if (got < 0) return false;
    // On a file cut off in the middle of a gzip member gzread can return 0 as at a normal end.
    // Only gzerror tells them apart, with Z_BUF_ERROR for the cut.
    int code = Z_OK;
    gzerror(gz_, &code);
    return code == Z_OK;
  }

 private:
  gzFile gz_ = nullptr;
};

// Rounds up to whole blocks: 1000 gives 1511 / 512 = 2 blocks, 1024 bytes; 512 stays 512 and 0
// stays 0.
std::uint64_t padded(std::uint64_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

// A numeric header field: octal digits (leading spaces, ending at a space or NUL), or GNU's
// base-256 form when the first byte has its high bit set.
std::optional<std::uint64_t> number(const unsigned char* field, std::size_t width) {
  if (field[0] & 0x80) {
    if (field[0] != 0x80) return std::nullopt;  // negative or too large
    std::uint64_t v = 0;
    for (std::size_t i = 1; i < width; ++i) {
      // The top byte must be empty before the shift by 8, or its bits would be lost. In a 12-byte
      // field the leading bytes therefore have to be zero.
      if (v >> 56) return std::nullopt;
      v = (v << 8) | field[i];
    }
    return v;
  }
  std::size_t i = 0;
  while (i < width && field[i] == ' ') ++i;
  std::uint64_t v = 0;
  bool digits = false;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Keeps v below 2^60 before it is multiplied by 8, so the result cannot overflow.
    // "00000001750" gives 512 + 448 + 40 = 1000.
    if (v >> 60) return std::nullopt;
    v = v * 8 + (field[i] - '0');
    digits = true;
  }
  if (i < width && field[i] != ' ' && field[i] != '\0') return std::nullopt;
  // A blank field is an error here, not zero; the caller decides whether a default will do.
  if (!digits) return std::nullopt;
  return v;
}

// A name that fills its field has no NUL at the end, so the width bounds the scan.
std::string text_field(const unsigned char* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != '\0') ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

bool checksum_ok(const Block& b) {
  auto stored = number(b.data() + 148, 8);
  if (!stored) return false;
  std::uint64_t unsigned_sum = 0;
  std::int64_t signed_sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The sum is defined with the checksum's own eight bytes read as spaces, because it is
    // computed before they are filled in.
    unsigned char c = (i >= 148 && i < 156) ? ' ' : b[i];
    unsigned_sum += c;
    signed_sum += static_cast<signed char>(c);
  }
  // Some old tar programs summed signed chars. The two sums differ only when a header holds bytes
  // above 127, such as accented names, and either is accepted.
  return *stored == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

bool all_zero(const Block& b) {
  for (unsigned char c : b)
    if (c != 0) return false;
  return true;
}

// A name or link target holding a NUL (which the system calls would cut it at) or another
// control byte.
bool has_control_byte(std::string_view name) {
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return true;
  }
  return false;
}

// The components of a member name, or nothing when it is absolute or climbs out. "." parts
// and empty parts (doubled or trailing slashes) are dropped.
std::optional<std::vector<std::string>> components(std::string_view name) {
  if (name.starts_with('/')) return std::nullopt;
  std::vector<std::string> parts;
  while (!name.empty()) {
    auto slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    // Refused wherever it stands, so "a/../b" fails although it would end up inside. "a//./b/"
    // gives a and b, while "." gives an empty list, which is not a failure: callers must handle
    // it.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '/';
    out += p;
  }
  return out;
}

// The values of a pax extended header that matter here.
struct Pax {
  std::optional<std::string> path;
  std::optional<std::string> linkpath;
  std::optional<std::uint64_t> size;
};

// Each record is "length key=value\n", and the length counts the whole record, its own digits and
// the newline included. Unknown keys are skipped and a repeated key overwrites the earlier value.
std::optional<Pax> parse_pax(std::string_view data) {
  Pax pax;
  while (!data.empty()) {
    auto space = data.find(' ');
    if (space == std::string_view::npos || space == 0) return std::nullopt;
    std::uint64_t length = 0;
    for (char c : data.substr(0, space)) {
      // Testing the length before each digit also keeps it from overflowing, as it stops growing
      // soon after it passes the data's size.
      if (c < '0' || c > '9' || length > data.size()) return std::nullopt;
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (length <= space + 1 || length > data.size() || data[length - 1] != '\n') return std::nullopt;
    // For "12 path=a/b\n" the space is at 2, so the record starts at 3 and has 12 - 2 - 2 = 8
    // characters, "path=a/b".
    std::string_view record = data.substr(space + 1, length - space - 2);
    data.remove_prefix(length);
    auto eq = record.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = record.substr(0, eq);
    std::string value(record.substr(eq + 1));
    if (key == "path") {
      pax.path = std::move(value);
    } else if (key == "linkpath") {
      pax.linkpath = std::move(value);
    } else if (key == "size") {
      std::uint64_t v = 0;
      if (value.empty()) return std::nullopt;
      for (char c : value) {
        // With v below 2^59 the next step stays below 2^63.
        if (c < '0' || c > '9' || (v >> 59)) return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      pax.size = v;
    }
  }
  return pax;
}

class Unpacker {
 public:
  // A constructor cannot return an error, so a failed open is left in `in_` or `root_` for `run`
  // to report.
  Unpacker(int archive, const std::filesystem::path& destination, UnpackLimits limits)
      : in_(archive), limits_(limits) {
    root_ = Fd(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  Result run() {
    if (!in_.ok()) return refuse("archive illisible");
    if (!root_) return refuse(fmt::format("dossier de destination : {}", std::strerror(errno)));
    std::optional<std::string> long_name;
    std::optional<std::string> long_link;
    std::optional<Pax> pax;
    std::uint64_t members = 0;
    for (;;) {
      Block header;
      if (!in_.read(header.data(), kBlock)) return refuse("archive tronquée");
      if (all_zero(header)) {
        if (long_name || long_link || pax) return refuse("archive tronquée");
        if (!in_.drain()) return refuse("archive endommagée");
        return {};
      }
      if (!checksum_ok(header)) return refuse("en-tête d'archive endommagé");
      auto header_size = number(header.data() + 124, 12);
      if (!header_size) return refuse("taille de membre illisible");
      std::uint64_t size = *header_size;
      char type = static_cast<char>(header[156]);

      // Records that describe the next member.
      if (type == 'L' || type == 'K' || type == 'x') {
        if (size > (1u << 20)) return refuse("en-tête étendu trop grand");
        std::string data(size, '\0');
        if (!in_.read(data.data(), size) || !in_.skip(padded(size) - size))
          return refuse("archive tronquée");
        if (type == 'x') {
          pax = parse_pax(data);
          if (!pax) return refuse("en-tête pax illisible");
        } else {
          // The record ends with the name's NUL; a NUL before that is refused with the member.
          while (!data.empty() && data.back() == '\0') data.pop_back();
          (type == 'L' ? long_name : long_link) = std::move(data);
        }
        continue;
      }
      if (type == 'g') {  // global pax records: nothing here needs them
        if (!in_.skip(padded(size))) return refuse("archive tronquée");
        continue;
      }

      std::string name = text_field(header.data(), 100);
      // Only POSIX headers have a prefix field; GNU's ("ustar  \0") keep times there.
      if (std::memcmp(header.data() + 257, "ustar\0", 6) == 0) {
        std::string prefix = text_field(header.data() + 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
      }
      std::string link = text_field(header.data() + 157, 100);
      if (long_name) name = *std::exchange(long_name, std::nullopt);
      if (long_link) link = *std::exchange(long_link, std::nullopt);
      if (pax) {
        if (pax->path) name = *pax->path;
        if (pax->linkpath) link = *pax->linkpath;
        if (pax->size) size = *pax->size;
        pax.reset();
      }
      auto mode = number(header.data() + 100, 8).value_or(0644);

      if (++members > limits_.max_members) return refuse("trop de membres");
      total_ += size;
      if (total_ > limits_.max_total_bytes) return refuse("archive trop grande une fois dépliée");

      if (has_control_byte(name) || ((type == '1' || type == '2') && has_control_byte(link)))
        return refuse("nom de membre ou cible de lien avec un octet de contrôle");
      auto parts = components(name);
      if (!parts) return refuse(fmt::format("membre hors du dossier : {}", name));
      Result done;
      switch (type) {
        case '0':
        case '\0':
        case '7': done = file(*parts, size, mode); break;
        case '5':
        case 'D': done = directory(*parts); break;  // D: GNU's incremental folder, its listing skipped
        case '2': done = symlink(*parts, link); break;
        case '1': done = hard_link(*parts, link); break;
        case '3':
        case '4': return refuse(fmt::format("périphérique refusé : {}", name));
        case '6': return refuse(fmt::format("file FIFO refusée : {}", name));
        default: return refuse(fmt::format("membre d'un type inconnu : {}", name));
      }
      if (!done) return done;
      if (type != '0' && type != '\0' && type != '7' && !in_.skip(padded(size)))
        return refuse("archive tronquée");
    }
  }

 private:
  // The folder that holds the member, made as needed, reached without following links.
  std::expected<Fd, std::string> parent_of(const std::vector<std::string>& parts) {
    // A duplicate, so that the walk can close each folder it leaves without closing `root_`. For a
    // name of one part or none the loop does not run and this is the result.
    Fd dir(::dup(root_.get()));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const char* part = parts[i].c_str();
      if (::mkdirat(dir.get(), part, 0755) != 0 && errno != EEXIST)
        return std::unexpected(fmt::format("dossier {} : {}", parts[i], std::strerror(errno)));
      // mkdirat also reports EEXIST for a link, and O_NOFOLLOW is what stops there. After a member
      // "a -> b", a member "a/x" is refused instead of being written into b.
      Fd next(::openat(dir.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next)
        return std::unexpected(
            fmt::format("chemin à travers un lien ou un fichier : {}", joined(parts)));
      dir = std::move(next);
    }
    return dir;
  }

  Result file(const std::vector<std::string>& parts, std::uint64_t size, std::uint64_t mode) {
    if (parts.empty()) return refuse("fichier sans nom");
    auto parent = parent_of(parts);
    if (!parent) return refuse(parent.error());
    // Only the execute bits count: 0700 becomes 0755, 0640 becomes 0644, and setuid or setgid bits
    // are dropped.
    mode_t perms = (mode & 0111) ? 0755 : 0644;
    // O_EXCL makes an existing name an error, be it a file, a link or an earlier member of the
    // same name, so nothing is overwritten.
    Fd out(::openat(parent->get(), parts.back().c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms));
    if (!out) return refuse(fmt::format("fichier {} : {}", joined(parts), std::strerror(errno)));
    std::vector<unsigned char> buffer(1 << 16);
    std::uint64_t left = size;
    while (left > 0) {
      std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      if (!in_.read(buffer.data(), chunk)) return refuse("archive tronquée");
      const unsigned char* p = buffer.data();
      std::size_t n = chunk;
      // write may take only part of the buffer, so the rest is offered again.
      while (n > 0) {
        ssize_t w = ::write(out.get(), p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
          return refuse(fmt::format("écriture de {} : {}", joined(parts), std::strerror(errno)));
        p += w;
        n -= static_cast<std::size_t>(w);
      }
      left -= chunk;
    }
    if (!in_.skip(padded(size) - size)) return refuse("archive tronquée");
    // The umask may have narrowed the mode; the archive's choice is what counts.
    if (::fchmod(out.get(), perms) != 0 || ::fsync(out.get()) != 0)
      return refuse(fmt::format("fichier {} : {}", joined(parts), std::strerror(errno)));
    return {};
  }

  Result directory(const std::vector<std::string>& parts) {
    if (parts.empty()) return {};  // the archive's own root
    auto parent = parent_of(parts);
    if (!parent) return refuse(parent.error());
    const char* leaf = parts.back().c_str();
    // A folder that exists is fine, as `parent_of` may have made it for an earlier member. The
    // lookup does not follow links, so a link to a folder does not pass for one.
    if (::mkdirat(parent->get(), leaf, 0755) != 0) {
      struct stat st;
      if (errno != EEXIST || ::fstatat(parent->get(), leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !S_ISDIR(st.st_mode))
        return refuse(fmt::format("dossier {} : {}", joined(parts), std::strerror(errno)));
    }
    return {};
  }

  Result symlink(const std::vector<std::string>& parts, const std::string& target) {
    if (parts.empty()) return refuse("lien sans nom");
    // Only links that go down from their own folder: whatever they chain to stays inside.
    auto target_parts = components(target);
    if (target.empty() || !target_parts || target_parts->empty())
      return refuse(fmt::format("lien hors du dossier : {} -> {}", joined(parts), target));
    auto parent = parent_of(parts);
    if (!parent) return refuse(parent.error());
    // The target is stored as the archive spells it and need not exist yet.
    if (::symlinkat(target.c_str(), parent->get(), parts.back().c_str()) != 0)
      return refuse(fmt::format("lien {} : {}", joined(parts), std::strerror(errno)));
    return {};
  }

  // Unlike a symbolic link's target, this one is a member name counted from the archive's root. It
  // must already be there as a regular file, so the archive has to list it before the link.
  Result hard_link(const std::vector<std::string>& parts, const std::string& target) {
    auto target_parts = components(target);
    if (parts.empty() || !target_parts || target_parts->empty())
      return refuse(fmt::format("lien hors du dossier : {} -> {}", joined(parts), target));
    auto source_parent = parent_of(*target_parts);
    if (!source_parent) return refuse(source_parent.error());
    struct stat st;
    if (::fstatat(source_parent->get(), target_parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      return refuse(fmt::format("lien vers un membre absent : {} -> {}", joined(parts), target));
    auto parent = parent_of(parts);
    if (!parent) return refuse(parent.error());
    if (::linkat(source_parent->get(), target_parts->back().c_str(), parent->get(), parts.back().c_str(),
                 0) != 0)
      return refuse(fmt::format("lien {} : {}", joined(parts), std::strerror(errno)));
    return {};
  }

  GzReader in_;
  UnpackLimits limits_;
  Fd root_;
  std::uint64_t total_ = 0;
};

}  // namespace

// `fd` stays open and remains the caller's to close.
std::expected<void, std::string> unpack_tar_gz(int fd, const std::filesystem::path& destination,
                                               UnpackLimits limits) {
  Unpacker unpacker(fd, destination, limits);
  return unpacker.run();
}

}  // namespace platform
