#pragma once

#include <string>

namespace velmar_desktop::platform {

/// The addresses and keys of one installation.
struct Deployment {
  std::string version;
  /// The backend's base address, without a final "/".
  std::string backend_url;

  std::string chat_url() const { return backend_url + "/api/chat"; }
};

/// The build's settings, overridden by the environment as it is at the first call. `main` calls
/// this before it loads any `.env` file, so that a folder cannot redirect the user's token.
const Deployment& deployment();

}  // namespace velmar_desktop::platform
