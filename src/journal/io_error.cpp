/*
 * Builds IoError values from errno numbers, std::error_code values and plain messages. Both system
 * routes end in from_errno, which sorts the number into a kind and composes the log text, so one
 * failure reads the same whichever API reported it.
 */
#include "journal/io_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace journal {

std::string_view code(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "not_found";
    case IoErrorKind::PermissionDenied: return "permission_denied";
    case IoErrorKind::AlreadyExists: return "already_exists";
    case IoErrorKind::Interrupted: return "interrupted";
    case IoErrorKind::WriteZero: return "write_zero";
    case IoErrorKind::Other: return "other";
  }
  return "other";
}

namespace {

// WriteZero has no errno here, so it cannot come out of this mapping.
IoErrorKind kind_of(int err) {
  switch (err) {
    case ENOENT: return IoErrorKind::NotFound;
    case EACCES:
    case EPERM: return IoErrorKind::PermissionDenied;
    case EEXIST: return IoErrorKind::AlreadyExists;
    case EINTR: return IoErrorKind::Interrupted;
    default: return IoErrorKind::Other;
  }
}

}  // namespace

IoError IoError::from_errno(int err, std::string_view context) {
  char buf[256];
  // The GNU strerror_r gives a pointer that may or may not be `buf`.
  const char* text = strerror_r(err, buf, sizeof buf);
  // For ENOENT and the context "lecture de /x" this gives "lecture de /x : No such file or
  // directory (os error 2)" on Linux.
  return IoError{kind_of(err), err, fmt::format("{} : {} (os error {})", context, text, err)};
}

IoError IoError::from_error_code(std::error_code ec, std::string_view context) {
  // Only these two categories carry errno numbers on POSIX. A value from another category would be
  // misread, so its number is dropped and os_error stays 0.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return from_errno(ec.value(), context);
  return IoError{IoErrorKind::Other, 0, fmt::format("{} : {}", context, ec.message())};
}

IoError IoError::other(std::string message) {
  return IoError{IoErrorKind::Other, 0, std::move(message)};
}

}  // namespace journal
