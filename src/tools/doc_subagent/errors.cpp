/*
 * Condenses Python's error output into a short text that the model can act on. The last line of
 * the last traceback gives the error, and locations adds the frames of the script itself with
 * their source lines. Output without a traceback is cut to its end.
 */
#include "tools/doc_subagent/errors.h"

#include <span>

#include <fmt/core.h>

#include "base/text.h"

namespace velmar_desktop::tools::doc_subagent::errors {
namespace {

constexpr std::size_t TAIL_BYTES = 500;
constexpr std::size_t MAX_LOCATION_LINES = 6;

// The cut moves back to the start of a character, so none is split: of 800 bytes, it begins at
// byte 300 or just before.
std::string tail_of(std::string_view output) {
  if (output.size() <= TAIL_BYTES) return std::string(output);
  return fmt::format("Error output (truncated):\n...{}",
                     output.substr(base::floor_char_boundary(output, output.size() - TAIL_BYTES)));
}

bool is_frame(std::string_view line) {
  return base::trim(line).starts_with("File \"");
}

std::vector<std::string> locations(std::span<const std::string_view> lines) {
  std::vector<std::string> entries;
  // Three frames with their source lines fill the limit. It is tested between frames, so a frame
  // without a source line can lead to seven entries.
  for (std::size_t at = 0; at < lines.size() && entries.size() < MAX_LOCATION_LINES; ++at) {
    if (!is_frame(lines[at])) continue;
    if (base::contains_any(lines[at], {"/lib/python", "site-packages/", "<frozen "})) continue;
    entries.emplace_back(base::trim(lines[at]));
    // The source line is consumed together with its frame. A frame directly followed by another
    // has none.
    if (at + 1 < lines.size() && !is_frame(lines[at + 1]))
      entries.push_back(fmt::format("    {}", base::trim(lines[++at])));
  }
  return entries;
}

}  // namespace

std::string parse_python_error(std::string_view output) {
  // In a chain of exceptions, the last traceback is that of the error which ended the script.
  const auto header = output.rfind("Traceback (most recent call last):");
  if (header == std::string_view::npos) return tail_of(output);

  // The header itself is part of this text, so there is at least one line and back() is valid.
  const auto lines = base::lines(base::trim_end(output.substr(header)));
  auto feedback = fmt::format("Error: {}", base::trim(lines.back()));
  if (const auto entries = locations(std::span(lines).subspan(1)); !entries.empty())
    feedback += fmt::format("\nLocation:\n{}\n", base::join(entries, "\n"));
  return feedback;
}

}  // namespace velmar_desktop::tools::doc_subagent::errors
