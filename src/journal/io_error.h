// The I/O failure that every journal and private-file operation reports.
//
// It keeps the kind of the failure (so that callers can tell a missing file from the rest),
// the operating system's error number when there is one, and a text for the log that names
// the operation and the path:
//
//   auto bytes = journal.read_segment(3);
//   if (!bytes && bytes.error().kind == journal::IoErrorKind::NotFound) ...
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace journal {

enum class IoErrorKind {
  NotFound,          // ENOENT
  PermissionDenied,  // EACCES, EPERM
  AlreadyExists,     // EEXIST
  Interrupted,       // EINTR that was not retried
  WriteZero,         // a write accepted no byte
  Other,             // anything else, the journal's own format and version checks included
};

// The kind's snake_case code ("not_found", "write_zero", ...).
std::string_view code(IoErrorKind kind);

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  int os_error = 0;     // errno, or 0 when the failure did not come from the system
  std::string message;  // for the log: what failed, on which path, and why

  // From an errno value; `context` says what was done ("ouverture de /x/journal.tmp").
  static IoError from_errno(int err, std::string_view context);
  // From a std::filesystem error code.
  static IoError from_error_code(std::error_code ec, std::string_view context);
  // A failure of the system's own checks (kind Other, no errno).
  static IoError other(std::string message);

  std::string_view code() const { return journal::code(kind); }
  const std::string& text() const { return message; }
};

}  // namespace journal
