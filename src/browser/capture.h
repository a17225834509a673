#pragma once

#include "browser/browser.h"

namespace velmar_desktop::browser::capture {

struct Screenshot {
  std::string png_base64;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

/// What the panel shows, in CSS pixels. It waits and fails as a command for the page does.
Result<Screenshot> take_screenshot(BrowserState& state, const std::stop_token& stop);

}  // namespace velmar_desktop::browser::capture
