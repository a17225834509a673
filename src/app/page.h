#pragma once

#include <map>
#include <span>
#include <vector>

#include "app/assets.h"
#include "commands/dispatcher.h"

namespace velmar_desktop::app {

/// All that stands behind the window's page: its files, its previews, its commands, and the links
/// that wait for it. For the main thread only.
class Page : public platform::PageHost {
 public:
  /// The page may call `desktop_commands` beside the core's.
  Page(const commands::Core& core, AssetTable assets,
       std::vector<commands::Command> desktop_commands);

  platform::PageResponse serve(std::string_view path) override;
  bool is_own_page(std::string_view path) const override;
  void invoke(std::string_view command, std::string args_json, Respond respond) override;

  /// Holds the application's links among a launch's arguments until the page takes them.
  void offer_links(std::span<const std::string> args);

 private:
  std::vector<commands::Command> all_commands(std::vector<commands::Command> table);
  Result<commands::Answer> open_preview(const commands::Call& call);
  Result<commands::Answer> close_preview(const commands::Call& call);

  AssetTable assets_;
  std::vector<commands::Command> table_;
  commands::Dispatcher dispatcher_;
  /// Documents by their address.
  std::map<std::string, std::string> previews_;
  std::vector<std::string> links_;
};

}  // namespace velmar_desktop::app
