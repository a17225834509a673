#pragma once

#include "base/files.h"

namespace velmar_services {

/// Addresses have no final "/". What is not set is empty.
struct Settings {
  static Result<Settings> from_environment();

  bool has_model() const { return !model_url.empty() && !model.empty(); }

  fs::path data_dir;
  std::string model_url;
  std::string model_key;
  std::string model;
  std::string light_model;
  std::string heavy_model;
  std::string search_url;
};

/// Creates the folder of the services' data, or sets it back to mode 0700 and to the user as its
/// owner with a warning, before a secret in it is read or written. Fails when it cannot.
Result<> keep_data_private(const fs::path& folder);

}  // namespace velmar_services
