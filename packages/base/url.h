#pragma once

/// Web addresses by the WHATWG URL Standard. Other parsers read odd addresses differently, so
/// whatever has judged a `Url` hands on its `text()`, and never the input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

struct Url {
  /// Of a URL that is not `is_web()`, only the scheme is read.
  static Result<Url> parse(std::string_view text);
  /// `reference` as a link on the web page at this URL would be understood.
  Result<Url> join(std::string_view reference) const;

  /// Whether the scheme is http or https.
  bool is_web() const { return scheme == "http" || scheme == "https"; }
  std::string text() const;

  std::string scheme;
  /// "name" or "name:password"; empty for none. It and the last three parts are percent-encoded.
  std::string user_info;
  /// As `parse_host` spells it.
  std::string host;
  /// Also when it is the scheme's own.
  std::uint16_t port = 0;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

}  // namespace base
