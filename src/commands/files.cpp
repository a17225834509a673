#include "commands/files.h"

#include "base/log.h"

namespace velmar_desktop::commands {
namespace {

constexpr base::Logger LOG("velmar_desktop");
constexpr std::uint64_t MAX_READ_BYTES = 100 << 20;
constexpr const char* TOO_LARGE = "File exceeds 100 MB limit";

/// The "path" argument, made absolute so that no program can take it for an option.
Result<fs::path> existing_item(const Call& call) {
  const auto path = TRY(call.arg<std::string>("path"));
  std::error_code error;
  auto absolute = fs::absolute(path, error);
  if (error || !base::path_exists(path)) return fail("File not found: {}", path);
  return absolute;
}

}  // namespace

Result<Answer> select_folder(const Call& call) {
  LOG.info("select_folder: invoked");
  LOG.info("select_folder: using the desktop's folder picker");
  const auto folder =
      TRY(with_context(call.core.app.choose_folder(call.stop), "Failed to open folder picker"));
  if (!folder) return {};
  return Answer::of(base::path_text(base::canonical_path(*folder).value_or(*folder)));
}

Result<Answer> save_file_dialog(const Call& call) {
  const auto name = TRY(call.arg<std::string>("defaultName"));
  const auto path = TRY(
      with_context(call.core.app.choose_save_path(name, call.stop), "Failed to open save dialog"));
  if (!path) return {};
  return Answer::of(base::path_text(*path));
}

Result<Answer> open_file(const Call& call) {
  const auto path = TRY(existing_item(call));
  TRY(with_context(call.core.app.open_item(path), "Failed to open file"));
  return {};
}

Result<Answer> show_in_finder(const Call& call) {
  const auto path = TRY(existing_item(call));
  TRY(with_context(call.core.app.reveal_item(path), "Failed to reveal in Finder"));
  return {};
}

Result<Answer> read_file_bytes(const Call& call) {
  const auto path = TRY(existing_item(call));
  const auto info = TRY(with_context(base::file_info(path), "Failed to read metadata"));
  if (info.size > MAX_READ_BYTES) return std::unexpected(TOO_LARGE);

  auto data = TRY(with_context(base::read_file(path, MAX_READ_BYTES + 1), "Failed to read file"));
  if (data.size() > MAX_READ_BYTES) return std::unexpected(TOO_LARGE);
  return Answer{base::Bytes{std::move(data)}.to_json_text()};
}

Result<Answer> write_file_bytes(const Call& call) {
  const auto path = TRY(call.arg<std::string>("path"));
  const auto bytes = TRY(call.arg<base::Bytes>("data"));
  const auto target = base::canonical_path(path).value_or(path);
  TRY(with_context(base::write_file_atomic(target, bytes.data), "Failed to write file"));
  return {};
}

}  // namespace velmar_desktop::commands
