#include "tools/files/read_image.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/hash.h"
#include "base/process.h"
#include "base/text.h"
#include "embedded/scripts/shrink_image.py.h"
#include "sandbox/python_runtime.h"
#include "sandbox/sandbox.h"
#include "tools/files/common.h"
#include "workspace/mime.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::file_read {
namespace {

using namespace files;

struct Shrinking {
  int largest_side;
  int quality;
};

constexpr std::uint64_t MAX_UNSHRUNK_BYTES = 200 * KB;
constexpr std::uint64_t MAX_SENT_BYTES = 5 * MB;
constexpr Shrinking FOR_MEDIUM{1024, 80};
constexpr Shrinking FOR_LARGE{2048, 85};
constexpr auto SHRINK_TIME_LIMIT = std::chrono::minutes(1);

/// The bytes of the JPEG. The child reads the open picture on its standard input, may open no
/// file by name but those of the interpreter, and answers on its standard output, so that no file
/// that a command of the agent can replace comes in between.
Result<std::string> resize_image(const base::File& image, Shrinking shrinking,
                                 const ToolContext& context) {
  auto script = python::isolated_script(
      python::resolve_python_binary(), embedded::scripts_shrink_image_py,
      {std::to_string(shrinking.largest_side), std::to_string(shrinking.quality)});
  script.timeout = SHRINK_TIME_LIMIT;
  script.input_file = &image;
  const auto command =
      TRY(with_context(sandbox::confined_to_reading(std::move(script), std::nullopt),
                       "Failed to run Python for resize"));
  auto run = TRY(with_context(base::run_process(command, context.cancel_token),
                              "Failed to run Python for resize"));
  TRY(sandbox::fail_unless_confined(run));
  if (!run.succeeded()) return fail("Python resize failed: {}", base::to_valid_utf8(run.err));
  return std::move(run.out);
}

ToolResult image_answer(std::string summary, std::string_view bytes, std::string_view media_type,
                        const std::string& caption) {
  const Json source{
      {"type", "base64"}, {"media_type", media_type}, {"data", base::base64_encode(bytes)}};
  auto result = ToolResult::success(std::move(summary));
  result.images = std::vector<Json>{Json{{"type", "image"}, {"source", source}},
                                    Json{{"type", "text"}, {"text", caption}}};
  return result;
}

ToolResult shrunk_answer(const std::string& name, std::uint64_t stored_size,
                         std::string_view jpeg) {
  const auto sent = kilobytes(jpeg.size());
  return image_answer(
      fmt::format("[Image: {} -- resized from {} MB, sent for visual analysis ({} KB)]", name,
                  megabytes(stored_size), sent),
      jpeg, "image/jpeg",
      fmt::format("Image file: {} ({} KB) -- Image resized from {} MB to {} MB to fit vision limit",
                  name, sent, megabytes(stored_size), megabytes(jpeg.size())));
}

}  // namespace

ToolResult read_image(const fs::path& path, const ToolContext& context) {
  const auto name = name_or(path, "image");
  // Read through the handle of the workspace: a link swapped in since the check leads nowhere.
  const auto root = TRY(WorkspaceRoot::open(context.workspace));
  const auto image =
      TRY(with_context(root.open(path, O_RDONLY | O_NONBLOCK), "Error reading file"));
  const auto size = TRY(with_context(base::file_info(image), "Error reading file")).size;
  if (size > MAX_UNSHRUNK_BYTES) {
    const bool must_shrink = size > MAX_SENT_BYTES;
    const auto jpeg = resize_image(image, must_shrink ? FOR_LARGE : FOR_MEDIUM, context);
    if (jpeg) return shrunk_answer(name, size, *jpeg);
    if (must_shrink) {
      return fail("Image too large ({} MB) and auto-resize failed: {}", megabytes(size),
                  jpeg.error());
    }
    ::lseek(image.descriptor(), 0, SEEK_SET);
  }
  // No more than its size said, should a command have grown it since.
  const auto bytes = TRY(with_context(image.read(size), "Error reading image"));
  const auto sent = kilobytes(bytes.size());
  return image_answer(fmt::format("[Image: {} -- sent for visual analysis ({} KB)]", name, sent),
                      bytes, show_file::mime_from_ext(base::lower_extension(path)),
                      fmt::format("Image file: {} ({} KB)", name, sent));
}

}  // namespace velmar_desktop::tools::file_read
