#pragma once

#include "base/http.h"
#include "tools/tool.h"

namespace velmar_desktop::tools::web_extract {

/// Reads one public web page as text, tables or records.
class WebExtract : public Tool {
 public:
  explicit WebExtract(base::http::Network network = {}) : network_(std::move(network)) {}

  Json definition() const override;
  ToolResult execute(const Json& input, const ToolContext& context) const override;

 private:
  base::http::Network network_;
};

}  // namespace velmar_desktop::tools::web_extract
