#pragma once

#include <string>

namespace velmar_desktop::platform {

/// The addresses and keys of one installation.
struct Deployment {
  std::string version;
  /// The backend's base address, without a final "/".
  std::string backend_url;
  /// The service that keeps accounts and chats, and its public key.
  std::string hosted_url;
  std::string hosted_anon_key;
  /// Analytics are off without a key.
  std::string analytics_url;
  std::string analytics_key;
  /// The address of the update manifest, and the base64 of the minisign public key file. No update
  /// is installed without a key.
  std::string update_url;
  std::string update_public_key;

  std::string chat_url() const { return backend_url + "/api/chat"; }
};

/// The build's settings, overridden by the environment as it is at the first call. `main` calls
/// this before it loads any `.env` file, so that a folder cannot redirect the user's token.
const Deployment& deployment();

}  // namespace velmar_desktop::platform
