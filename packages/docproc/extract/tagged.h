#pragma once

#include <span>
#include <string_view>

#include "base/record.h"

namespace docproc::extract {

/// A tagged union in JSON: the bare name of a variant, or an object whose one key is that name.
/// It points into the value that it was opened on.
class Tagged {
 public:
  static Result<Tagged> open(const OrderedJson& value, std::span<const std::string_view> variants);

  /// The position of the variant among those named to `open`.
  std::size_t index() const { return index_; }
  std::string_view name() const { return name_; }
  /// For a variant with a payload. Never null.
  Result<const OrderedJson*> payload() const;
  /// For a variant without one.
  Result<> expect_no_payload() const;

 private:
  std::size_t index_ = 0;
  std::string_view name_;
  const OrderedJson* payload_ = nullptr;
};

/// The form of a variant with a payload.
OrderedJson tagged(std::string_view name, OrderedJson payload);

}  // namespace docproc::extract
