/*
 * Answers at once with constants, looking at neither its arguments nor the stop tokens, so code
 * that needs an `AppHandle` can run down its refusal paths without blocking.
 */
#pragma once

#include <cerrno>

#include "platform/app_handle.h"

namespace support {

/// An application without a desktop: every dialog is declined, and nothing can be opened or held.
class HeadlessApp : public velmar_desktop::platform::AppHandle {
 public:
  using Choice = Result<std::optional<fs::path>>;

  bool ask(const velmar_desktop::platform::Question&, std::stop_token) override { return false; }
  // A success that holds no path, so the caller sees a dialog that was dismissed and not an error.
  Choice choose_folder(std::stop_token) override { return std::nullopt; }
  Choice choose_save_path(const std::string&, std::stop_token) override { return std::nullopt; }
  Result<> open_item(const fs::path&) override { return std::unexpected("no desktop"); }
  Result<> reveal_item(const fs::path&) override { return std::unexpected("no desktop"); }
  Result<std::unique_ptr<velmar_desktop::platform::Panel>> open_panel(
      velmar_desktop::platform::PanelOptions) override {
    return std::unexpected("Main window not found");
  }
  // The error here is an errno value, not text.
  std::expected<base::File, int> inhibit_sleep(const std::string&) override {
    return std::unexpected(ENOSYS);
  }
};

}  // namespace support
