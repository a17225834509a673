#pragma once

#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "base/result.h"

namespace docproc::extract {

/// The transform of document and web templates that replaces each occurrence of a text.
struct Replace {
  static Result<Replace> decode(const OrderedJson& value);
  OrderedJson encode() const;

  /// An empty `old` occurs before every character and at the end. A text that would grow out of
  /// all proportion stays as it is.
  std::string apply(std::string_view text) const;

  std::string old;
  /// "new" in JSON.
  std::string replacement;
};

}  // namespace docproc::extract
