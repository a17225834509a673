#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <cmark-gfm.h>

/// Bounds the time of cmark-gfm's inline parse. Each link or image that it closes walks back over
/// every emphasis delimiter and every image opener still open in the same block, so one paragraph
/// full of both ("*a* [b](c) " a few hundred thousand times) takes quadratic time. Blocks whose
/// count of the two, multiplied, grows faster than their size are read as plain text instead:
/// their characters stay as written, with no emphasis, code, links or inline HTML.
namespace docproc::parse::inline_cost {

/// A run of bytes of the text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

/// False when no run of lines between blank lines can hold a costly block; then the text needs
/// no layout and no change. No block spans a blank line, so this errs only towards true.
bool may_be_costly(std::string_view text);

/// The text with every `]` that could close a link made inert, and its length kept, so that a
/// parse of it is cheap and gives the same blocks at the same places (link reference definitions
/// aside, which only make the blocks of the real text smaller).
std::string without_links(std::string_view text);

/// The costly blocks of `text`, found in `layout`, the tree that a parse of `without_links(text)`
/// with source positions gave.
std::vector<Span> costly_blocks(cmark_node* layout, std::string_view text);

/// The text with every character of the spans that would open an inline element escaped.
std::string as_plain_text(std::string_view text, const std::vector<Span>& spans);

}  // namespace docproc::parse::inline_cost
