#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/json_fwd.h"
#include "base/result.h"

namespace velmar_desktop::search::embedder {

/// A safetensors file, mapped into memory.
class Weights {
 public:
  static Result<Weights> open(const fs::path& file);

  bool contains(const std::string& name) const;
  /// The tensor's values as 32-bit floats, row after row. They live as long as this object.
  Result<const float*> tensor(const std::string& name, const std::vector<std::uint64_t>& shape);

 private:
  std::shared_ptr<void> mapping_;
  std::shared_ptr<const Json> header_;
  std::string_view data_;
  /// The tensors that cannot be used where they lie.
  std::list<std::vector<float>> copies_;
};

}  // namespace velmar_desktop::search::embedder
