#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <cmark-gfm-extension_api.h>

/// Bounds the time that cmark-gfm's table extension spends looking for a table's header. At each
/// line that could be a delimiter row below an open paragraph, it reads the whole paragraph again
/// as rows, and from every line that does not begin with a pipe it walks back to the last pipe
/// before it. So a paragraph of many lines without pipes above a table, or many delimiter-looking
/// lines whose header does not match ("x|y" and "|-|" repeated), takes quadratic time.
namespace docproc::parse::table_cost {

/// A header line that a delimiter row would have taken from the bottom of a long paragraph.
struct Header {
  /// Counted from 1, as the parser counts lines.
  int line = 0;
  /// The delimiter row's bytes in front of its text: the markers of its block quotes and the
  /// indent of its list items. A blank line made of them lies within the same blocks.
  std::string prefix;
};

/// A block-opening extension, attached before the table extension, that keeps the work of each
/// paragraph's header searches within a multiple of its size. Past that, a delimiter-looking line
/// goes on as a line of the paragraph, as a delimiter row whose header does not match always
/// does, and the table extension never looks at it.
class Gate {
 public:
  Gate();
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  /// Valid while the gate lives; attach it to one parser at a time.
  [[nodiscard]] cmark_syntax_extension* extension() const { return extension_; }

  /// The headers of the tables that the gate kept from forming, in text order.
  [[nodiscard]] const std::vector<Header>& withheld() const { return withheld_; }

 private:
  /// What the search of the open paragraph costs, counted over its text as it grows.
  struct Paragraph {
    cmark_node* node = nullptr;
    int start_line = 0;
    std::size_t bytes = 0;
    std::size_t lines = 0;
    /// The steps walked back from every line's start to the pipe before it.
    std::size_t walks = 0;
    std::size_t after_last_pipe = 0;
    /// The steps of the searches that the table extension was let run.
    std::size_t spent = 0;
  };

  static cmark_node* open_block(cmark_syntax_extension* extension, int indented,
                                cmark_parser* parser, cmark_node* parent, unsigned char* input,
                                int length);
  cmark_node* admit(cmark_parser* parser, cmark_node* paragraph, std::string_view line);
  void follow(cmark_node* paragraph);

  cmark_syntax_extension* extension_;
  Paragraph paragraph_;
  std::vector<Header> withheld_;
};

/// The text with a blank line, in the same blocks, before each of the headers, so that a parse of
/// it forms their tables with a search of one line.
std::string with_headers_apart(std::string_view text, const std::vector<Header>& headers);

}  // namespace docproc::parse::table_cost
