/*
 * Reads and builds the JSON form of a variant. Opening settles the name, the index and any
 * payload, but not whether the variant should have one. The caller picks the variant by index and
 * then asks for the payload or for its absence.
 */
#include "docproc/extract/tagged.h"

#include <algorithm>

#include "base/text.h"

namespace docproc::extract {

Result<Tagged> Tagged::open(const OrderedJson& value, std::span<const std::string_view> variants) {
  Tagged tagged;
  if (value.is_string()) {
    // The reference matters: name_ is a view, and a copied string would die with this statement.
    tagged.name_ = value.get_ref<const std::string&>();
  } else if (value.is_object() && value.size() == 1) {
    tagged.name_ = value.begin().key();
    tagged.payload_ = &value.front();
  } else {
    return base::invalid_type(value, "a variant name or a map with a single key");
  }

  tagged.index_ = std::ranges::find(variants, tagged.name_) - variants.begin();
  if (tagged.index_ == variants.size()) {
    return fail("unknown variant `{}`, expected one of `{}`", tagged.name_,
                base::join(variants, "`, `"));
  }
  return tagged;
}

Result<const OrderedJson*> Tagged::payload() const {
  if (payload_ == nullptr)
    return fail("invalid type: unit variant, expected `{}` with a value", name_);
  return payload_;
}

Result<> Tagged::expect_no_payload() const {
  // An explicit null counts as no payload, so {"Trim": null} reads like "Trim".
  if (payload_ != nullptr && !payload_->is_null()) return base::invalid_type(*payload_, "unit");
  return {};
}

OrderedJson tagged(std::string_view name, OrderedJson payload) {
  auto object = OrderedJson::object();
  object[std::string(name)] = std::move(payload);
  return object;
}

}  // namespace docproc::extract
