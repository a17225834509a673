#pragma once

#include "support/python.h"
#include "support/temp_workspace.h"

namespace support {

/// What model.py prints.
inline std::string model_script(const std::vector<std::string>& args) {
  return python(base::read_text(source_dir() / "tests/search/model.py").value(), args);
}

/// The folder of a small embedding model with random weights, made once for the process.
inline fs::path small_model() {
  static const auto folder = [] {
    auto made = base::TempDir::create("model").value();
    fmt::print(stderr, "{}", model_script({"small", made.path()}));
    return made;
  }();
  return folder.path();
}

}  // namespace support
