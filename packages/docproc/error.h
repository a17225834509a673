#pragma once

#include <expected>
#include <string>

namespace docproc::error {

struct DocprocError {
  enum class Kind {
    Parse,
    UnsupportedFormat,
    InvalidInput,
    Template,
    Validation,
    Io,
    Json,
    Pattern,
  };

  /// "io error: <message>"
  std::string to_string() const;
  /// Lets `TRY` pass it up as the text of a `Result`.
  operator std::string() const { return to_string(); }

  Kind kind;
  std::string message;
};

template <class T = void>
using DocprocResult = std::expected<T, DocprocError>;

}  // namespace docproc::error
