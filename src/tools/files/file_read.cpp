/*
 * Reads one file and answers with its content, picking the reader by the lower-cased extension;
 * whatever is neither a listed picture nor a listed document is read as text. Text comes back
 * whole up to a byte limit, or as numbered lines once offset or limit is given. A document goes to
 * the structure reader or the full reader. After a successful full read, notes are put around the
 * text and a profile of it is passed on to the workspace's document records.
 */
#include "tools/files/file_read.h"

#include <algorithm>

#include "base/number.h"
#include "base/text.h"
#include "embedded/tools/file_read.json.h"
#include "tools/documents/doc_structure.h"
#include "tools/files/common.h"
#include "tools/files/doc_read.h"
#include "tools/files/overview.h"
#include "tools/files/read_image.h"
#include "workspace/root.h"

namespace velmar_desktop::tools::file_read {
namespace {

using namespace files;

constexpr std::size_t MAX_WHOLE_TEXT_BYTES = 32'000;
// A rough rate, used only in the truncation notice: 64,000 bytes are reported as about 16,000
// tokens.
constexpr std::size_t BYTES_PER_TOKEN = 4;
constexpr std::uint64_t LARGE_DOCUMENT_BYTES = 10 * MB;
constexpr std::uint64_t MAX_TEXT_FILE_BYTES = 512 * MB;

// A failed lookup counts as 0, so it neither stops a text read nor adds the large-file note.
std::uint64_t size_of(const fs::path& path) {
  const auto info = base::file_info(path);
  return info ? info->size : 0;
}

// A last line without a newline still counts: "a\nb" and "a\nb\n" both have 2 lines, and an empty
// text has 0.
std::uint64_t count_lines(std::string_view text) {
  return std::ranges::count(text, '\n') + (text.empty() || text.ends_with('\n') ? 0 : 1);
}

std::string whole_text(std::string text) {
  if (text.size() <= MAX_WHOLE_TEXT_BYTES) return text;
  return fmt::format(
      "{}\n\n[File truncated at 32,000 chars. Total: {} chars (~{} tokens), {} lines. Use "
      "offset/limit to read specific sections.]",
      base::cut_bytes(text, MAX_WHOLE_TEXT_BYTES), text.size(), text.size() / BYTES_PER_TOKEN,
      count_lines(text));
}

std::string line_range(std::string_view text, std::uint64_t offset, std::uint64_t limit) {
  const auto total = count_lines(text);
  const auto start = std::min(offset, total);
  // The sum must saturate: a missing limit arrives as UINT64_MAX, and adding a non-zero start to
  // it would wrap round to a small end.
  const auto end = std::min(base::saturating_add(start, limit), total);
  auto out = fmt::format("[Lines {}-{} of {}]\n", start + 1, end, total);
  // Each take_line moves the front of the text forward, so skipped lines have to be taken as well.
  // Lines after `end` are left untouched.
  for (std::uint64_t number = 1; number <= end; ++number) {
    const auto line = base::take_line(text);
    if (number > start) out += fmt::format("{}: {}{}", number, line, number < end ? "\n" : "");
  }
  return out;
}

ToolResult read_text_file(const fs::path& path, const Json& input, const ToolContext& context) {
  if (const auto size = size_of(path); size > MAX_TEXT_FILE_BYTES) {
    return fail("Error reading file: {} MB is too large to read as text", megabytes(size));
  }
  // Read beneath the workspace's handle: a link swapped in after the check leads nowhere else, and
  // a file put in its place or grown meanwhile is read no further than the bound.
  const auto root = TRY(WorkspaceRoot::open(context.workspace));
  // Asking for one byte more than allowed tells a text of exactly the maximum size, which passes,
  // from a longer one, which would otherwise be cut unnoticed.
  auto text =
      TRY(with_context(root.read_text(path, MAX_TEXT_FILE_BYTES + 1), "Error reading file"));
  if (text.size() > MAX_TEXT_FILE_BYTES) {
    return fail("Error reading file: {} MB is too large to read as text", megabytes(text.size()));
  }
  const auto offset = base::get_u64(input, "offset");
  const auto limit = base::get_u64(input, "limit");
  if (!offset && !limit) return ToolResult::success(whole_text(std::move(text)));
  return ToolResult::success(line_range(text, offset.value_or(0), limit.value_or(UINT64_MAX)));
}

ToolResult read_document(const fs::path& path, const Json& input, const ToolContext& context) {
  // The structure is returned as it is, without the notes and the profile update below.
  if (base::get_string(input, "mode") == "structure") {
    return doc_structure::DocStructure::execute(input, context);
  }
  auto result = doc_read::DocRead::execute(input, context);
  if (result.is_error) return result;

  auto& text = result.content;
  // The size is taken before the footer is appended, so it counts only what the reader returned.
  text += fmt::format("\n\n[Document complete: {} chars]", text.size());
  if (!base::member(input, "offset").is_null() || !base::member(input, "limit").is_null()) {
    text.insert(0, fmt::format("[Note: offset/limit not supported for .{} files. Use 'sections' or "
                               "'query' parameters instead.]\n\n",
                               base::extension(path)));
  }
  if (const auto name = name_or(path, ""); !name.empty()) {
    update_workspace_documents(context.workspace, name,
                               build_file_profile(base::lower_extension(path), text));
  }
  // Added last, so the profile built above does not contain this line.
  if (const auto size = size_of(path); size > LARGE_DOCUMENT_BYTES) {
    text.insert(
        0, fmt::format("[Large file: {} MB. Processing may take longer.]\n\n", megabytes(size)));
  }
  return result;
}

}  // namespace

Json FileRead::definition() const {
  return load_definition(embedded::tools_file_read_json);
}

ToolResult FileRead::execute(const Json& input, const ToolContext& context) const {
  const auto path = TRY(existing_path(input, context));
  const auto extension = base::lower_extension(path);
  if (base::is_one_of(extension, {"jpg", "jpeg", "png", "gif", "webp"})) {
    return read_image(path, context);
  }
  if (base::is_one_of(extension, {"pdf", "docx", "xlsx", "xlsm"})) {
    return read_document(path, input, context);
  }
  return read_text_file(path, input, context);
}

}  // namespace velmar_desktop::tools::file_read
