#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/shell.h"

namespace velmar_desktop::app {

/// The files of the front end, each compressed, as cmake/pack-assets.mjs packs them.
class AssetTable {
 public:
  /// `packed` is not copied.
  static Result<AssetTable> open(std::string_view packed);

  /// A path that names no file is a route of the page, and gets the entry document.
  platform::PageResponse serve(std::string_view path) const;

 private:
  struct Asset {
    std::string_view compressed;
    std::size_t size;
  };
  using Assets = std::unordered_map<std::string, Asset>;

  const Assets::value_type& resolve(std::string_view path) const;

  Assets assets_;
  std::string policy_;
};

}  // namespace velmar_desktop::app
