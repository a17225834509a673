/*
 * Walks the node tree and turns it into chunks by the chosen strategy. A `Collector` goes through
 * the recursion with the chunks so far and the current heading path; `add` stamps that path on the
 * chunk, so text must be handed over before the path changes. The structural walk gives each
 * section a `Packer` that gathers its paragraphs and lists, while the block walk hands every block
 * over directly. Sentence windows use neither and work on the plain text.
 */
#include "docproc/chunk/structural.h"

#include "base/text.h"
#include "docproc/chunk/sentence_window.h"
#include "docproc/chunk/tokenizer.h"
#include "docproc/render.h"

namespace docproc::chunk::structural {
namespace {

using namespace model;

constexpr std::uint64_t DEFAULT_MAX_TOKENS = 512;

std::string render_table_chunk(const Table& table) {
  std::string text = table.caption ? *table.caption + "\n" : "";
  render::append_pipe_header(text, table.headers);
  for (const auto& row : table.rows) render::append_pipe_row(text, row);
  return text;
}

enum class Numbering { AllOnes, Counting };

// An ordered list of a and b becomes "1. a", "1. b" with `AllOnes` and "1. a", "2. b" with
// `Counting`.
std::string render_list_chunk(const List& list, Numbering numbering) {
  std::string text;
  std::size_t number = 1;
  for (const auto& item : list.items) {
    text += list.ordered ? std::to_string(number) + ". " : "- ";
    text.append(item.text).append("\n");
    if (numbering == Numbering::Counting) ++number;
  }
  return text;
}

/// The chunks so far, and the heading path of the next one.
struct Collector {
  // Only the body is counted, so the heading line comes on top of any limit that the body was
  // packed to.
  void add(std::string_view body, std::vector<Entity> entities = {}) {
    auto text = path.headings.empty() ? "" : "[" + path.to_string() + "]\n";
    text += body;
    chunks.push_back(
        {{path.headings}, std::move(text), std::move(entities), tokenizer::count_tokens(body)});
  }

  void enter(std::string heading) { path.headings.push_back(std::move(heading)); }

  /// The path can be empty already, as a section drops the entries of its own rank and below.
  void leave() {
    if (!path.headings.empty()) path.headings.pop_back();
  }

  std::vector<Chunk> chunks;
  NodePath path;
};

/// Packs the running text of one section into chunks.
class Packer {
 public:
  Packer(Collector& out, std::uint64_t max_tokens) : out_(out), max_tokens_(max_tokens) {}

  void add(const Paragraph& paragraph) {
    // A copy of the counter tries the paragraph out. With a limit of 40 and 100 ASCII bytes held,
    // a paragraph of 62 makes 163 / 4 = 40 and joins, while one of 63 makes 164 / 4 = 41 and
    // starts a new chunk. With nothing held there is no flush, so a paragraph above the limit is
    // kept whole.
    auto joined = counter_;
    if (joined.add("\n").add(paragraph.text).tokens() > max_tokens_ && !text_.empty()) flush();
    append(paragraph.text + "\n");
    entities_.insert(entities_.end(), paragraph.entities.begin(), paragraph.entities.end());
  }

  // Checks no limit: a list joins the running text whatever its size, and the next paragraph then
  // finds the chunk full.
  void append(std::string_view text) {
    text_ += text;
    counter_.add(text);
  }

  // Blank text is not discarded; it stays in front of whatever is packed next.
  void flush_unless_blank() {
    if (!base::is_blank(text_)) flush();
  }

 private:
  // Text, entities and counter describe the same chunk, so they must be reset together.
  void flush() {
    out_.add(text_, std::exchange(entities_, {}));
    text_.clear();
    counter_ = {};
  }

  Collector& out_;
  std::uint64_t max_tokens_;
  std::string text_;
  tokenizer::TokenCounter counter_;
  std::vector<Entity> entities_;
};

// Cuts the path to fewer entries than `level` before it enters the heading: under [A, B], a
// section C of level 2 drops B and gives [A, C]. For a level of 0, the check for an empty path is
// what ends the loop.
void collect_section_chunks(const Section& section, Collector& out, std::uint64_t max_tokens) {
  while (!out.path.headings.empty() && out.path.headings.size() >= section.level) out.leave();
  out.enter(section.heading);
  Packer packer(out, max_tokens);
  for (const auto& child : section.children) {
    child.match(
        [&](const Section& nested) {
          // The held text belongs under this section's heading, and the nested call changes the
          // path.
          packer.flush_unless_blank();
          collect_section_chunks(nested, out, max_tokens);
        },
        [&](const Paragraph& paragraph) { packer.add(paragraph); },
        [&](const Table& table) {
          // Puts the text before the table into a chunk first, which keeps document order.
          packer.flush_unless_blank();
          out.add(render_table_chunk(table));
        },
        [&](const List& list) { packer.append(render_list_chunk(list, Numbering::AllOnes)); },
        [](const auto&) {});
  }
  // Must precede `leave`, or the last chunk would lose this section's heading.
  packer.flush_unless_blank();
  out.leave();
}

// Outside a section nothing is packed: each paragraph, table and filled list is a chunk of its
// own, and the limit is merely passed on to sections.
void collect_structural_chunks(Nodes nodes, Collector& out, std::uint64_t max_tokens) {
  for (const auto& node : nodes) {
    node.match([&](const Section& section) { collect_section_chunks(section, out, max_tokens); },
               [&](const Paragraph& paragraph) { out.add(paragraph.text, paragraph.entities); },
               [&](const Table& table) { out.add(render_table_chunk(table)); },
               [&](const List& list) {
                 if (!list.items.empty()) out.add(render_list_chunk(list, Numbering::AllOnes));
               },
               [&](const Sheet& sheet) {
                 out.enter(sheet.path_entry());
                 collect_structural_chunks(sheet.children, out, max_tokens);
                 out.leave();
               },
               [](const auto&) {});
  }
}

// Here the path follows the nesting of the nodes alone and takes no account of a section's level.
void collect_block_chunks(Nodes nodes, Collector& out) {
  const auto descend = [&](std::string heading, Nodes children) {
    out.enter(std::move(heading));
    collect_block_chunks(children, out);
    out.leave();
  };
  for (const auto& node : nodes) {
    node.match([&](const Section& section) { descend(section.heading, section.children); },
               [&](const Paragraph& paragraph) {
                 if (!paragraph.text.empty()) out.add(paragraph.text, paragraph.entities);
               },
               [&](const Table& table) { out.add(render_table_chunk(table)); },
               [&](const List& list) { out.add(render_list_chunk(list, Numbering::Counting)); },
               [&](const Sheet& sheet) { descend(sheet.path_entry(), sheet.children); },
               [](const auto&) {});
  }
}

}  // namespace

std::vector<Chunk> chunk(const ParsedDocument& document, const ChunkStrategy& strategy) {
  Collector out;
  strategy.match(
      [&](const strategy::Structural& limit) {
        collect_structural_chunks(document.nodes, out, limit.max_tokens);
      },
      [&](const strategy::SentenceWindow& window) {
        out.chunks = chunk_sentences(render::to_plain_text(document), window);
      },
      [&](const strategy::PerBlock&) { collect_block_chunks(document.nodes, out); },
      [&](const strategy::Default&) {
        collect_structural_chunks(document.nodes, out, DEFAULT_MAX_TOKENS);
      });
  // A plain `return` would copy, since a member of a local object is not moved implicitly.
  return std::move(out.chunks);
}

}  // namespace docproc::chunk::structural
