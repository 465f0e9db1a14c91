// Propagation of errors carried in std::expected.
//
//   std::expected<Journal, JournalError> load(...) {
//     auto text = TRY(read_file(path));        // returns the error of read_file on failure
//     ...
//   }
//
// TRY(e) evaluates e once; on an error it returns std::unexpected(error) from the enclosing
// function, else it yields the value (moved out). The enclosing function's error type must be
// constructible from e's.
#pragma once

#include <expected>
#include <utility>

#define TRY(expr)                                             \
  ({                                                          \
    auto&& try_result_ = (expr);                              \
    if (!try_result_) [[unlikely]]                            \
      return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                           \
  })

// TRY_VOID(e) is TRY for std::expected<void, E>.
#define TRY_VOID(expr)                                        \
  do {                                                        \
    auto&& try_result_ = (expr);                              \
    if (!try_result_) [[unlikely]]                            \
      return std::unexpected(std::move(try_result_).error()); \
  } while (0)

// MUST(e) yields the value of e and aborts the process on an error: for results that a
// program invariant guarantees.
#define MUST(expr)                   \
  ({                                 \
    auto&& must_result_ = (expr);    \
    if (!must_result_) [[unlikely]]  \
      ::std::abort();                \
    std::move(must_result_).value(); \
  })
