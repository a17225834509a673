/*
 * Builds a document snapshot in two passes over the XML of its package. The main part comes first
 * and yields paragraphs, revision authors and the revision count; the styles part beside it comes
 * second, because only the styles that those paragraphs name are kept. Each pass is a handler that
 * read_part drives element by element, and it remembers between the calls which elements are open.
 */
#include "documents/snapshot/docx_snapshot.h"

#include <algorithm>
#include <set>

#include <fcntl.h>

#include "documents/package/relationships.h"
#include "documents/snapshot/part_reader.h"
#include "documents/snapshot/style_sheet.h"

namespace velmar_desktop::tools::doc_subagent::snapshot {
namespace {

// A paragraph style is held in `style_` from its start to its end. While that is unset, as inside
// a character style, the elements met are ignored. Formatting counts only within rPr, which
// `in_run_properties_` tracks.
class StylesPass {
 public:
  void start(std::string_view name, const XmlReader& xml) {
    if (name == "style" && attribute(xml, "type") == "paragraph")
      style_ = DocxStyleDetail{.style_id = attribute(xml, "styleId")};
    if (name == "rPr" && style_) in_run_properties_ = true;
  }

  void empty(std::string_view name, const XmlReader& xml) {
    if (!style_) return;
    if (name == "name") style_->name = attribute(xml, "val");
    if (!in_run_properties_) return;
    // The element can also switch bold off, so its presence alone does not decide.
    if (name == "b") style_->bold = switches_on(xml);
    // Sizes are written in half-points: 21 gives 10.5. A negative one becomes 0, which stands for
    // unset.
    if (name == "sz") style_->size = std::max(0.0F, float_value(xml, 0) / 2);
    if (name == "color") style_->color = attribute(xml, "val");
    if (name == "rFonts") read_font(xml);
  }

  void end(std::string_view name) {
    if (name == "rPr") in_run_properties_ = false;
    if (name != "style" || !style_) return;
    if (style_->name.empty()) style_->name = style_->style_id;
    // A style without an id is dropped. Paragraphs without a style carry the empty id, and
    // styles_in_use would match the two.
    if (!style_->style_id.empty()) styles.push_back(std::move(*style_));
    style_.reset();
  }

  std::vector<DocxStyleDetail> styles;

 private:
  // The first of ascii and hAnsi that is not empty wins, in the order written; a later rFonts does
  // not replace it.
  void read_font(const XmlReader& xml) {
    for (const auto& written : xml.attributes()) {
      const auto name = base::xml_local_name(written.name);
      if (style_->font.empty() && base::is_one_of(name, {"ascii", "hAnsi"}))
        style_->font = attribute(xml, name);
    }
  }

  std::optional<DocxStyleDetail> style_;
  bool in_run_properties_ = false;
};

/// The most text that the paragraphs of a document hold together, as the reader's bound on a body.
constexpr std::size_t MAX_DOCUMENT_TEXT_BYTES = 128 << 20;

// Open paragraphs form a stack, since a text box puts paragraphs inside another. Text and
// properties go to the innermost one, and a paragraph is stored when it ends, so indexes follow
// the order of the ends.
class DocumentPass {
 public:
  void start(std::string_view name, const XmlReader& xml) {
    if (name == "p") open_.emplace_back();
    if (name == "ins" || name == "del") {
      // Each such element counts, wherever it stands, while the set keeps an author of ten changes
      // once.
      ++revision_count;
      if (auto author = xml.attribute("author")) authors.insert(std::move(*author));
    }
    mark(name, true);
    // A pStyle written with a separate end tag is read just like a self-closing one.
    empty(name, xml);
  }

  void empty(std::string_view name, const XmlReader& xml) {
    if (name == "pStyle" && !open_.empty() && open_.back().in_properties)
      open_.back().style = attribute(xml, "val");
  }

  void text(const XmlReader& xml) {
    if (open_.empty() || !open_.back().in_text || text_room_ == 0) return;
    auto& text = open_.back().text;
    const auto before = text.size();
    xml.append_text(text);
    // Past the bound of the document's text, the paragraphs keep their places without it.
    text.resize(before + base::cut_bytes(std::string_view(text).substr(before), text_room_).size());
    // Only the bytes kept are charged. With 10 left, a piece of 25 is cut to at most 10, so the
    // unsigned room cannot wrap.
    text_room_ -= text.size() - before;
  }

  void end(std::string_view name) {
    mark(name, false);
    if (name != "p" || open_.empty()) return;
    auto& done = open_.back();
    // The size is read before the push, so the first paragraph gets index 0. The style is copied
    // because hash_style still reads it.
    paragraphs.push_back(
        {std::move(done.text), done.style, hash_style(done.style), paragraphs.size()});
    open_.pop_back();
  }

  std::vector<ParagraphSnapshot> paragraphs;
  std::set<std::string> authors;
  std::size_t revision_count = 0;

 private:
  struct OpenParagraph {
    std::string text;
    std::string style;
    bool in_properties = false;
    bool in_run = false;
    bool in_text = false;
  };

  void mark(std::string_view name, bool inside) {
    if (open_.empty()) return;
    auto& paragraph = open_.back();
    if (name == "pPr") paragraph.in_properties = inside;
    if (name == "r") paragraph.in_run = inside;
    // Only a t within a run counts. Deleted text is written as delText in WordprocessingML and so
    // stays out.
    if (name == "t") paragraph.in_text = inside && paragraph.in_run;
  }

  /// More than one inside a text box.
  std::vector<OpenParagraph> open_;
  /// So that a small archive of many long texts, each below the bound on one, stays small.
  std::size_t text_room_ = MAX_DOCUMENT_TEXT_BYTES;
};

std::vector<DocxStyleDetail> styles_in_use(std::string_view part,
                                           const std::vector<ParagraphSnapshot>& paragraphs) {
  std::set<std::string_view> used;
  for (const auto& paragraph : paragraphs) used.insert(paragraph.style);
  StylesPass pass;
  read_part(part, pass);
  std::erase_if(pass.styles, [&](const auto& style) { return !used.contains(style.style_id); });
  return std::move(pass.styles);
}

}  // namespace

std::size_t DocxSnapshot::paragraphs_with_text() const {
  return static_cast<std::size_t>(
      std::ranges::count_if(paragraphs, [](const auto& each) { return !each.text.empty(); }));
}

Result<DocxSnapshot> snapshot_docx(const fs::path& path) {
  const auto file = base::File::open(path, O_RDONLY | O_NONBLOCK);
  if (!file) return fail("Failed to open docx: {}", file.error().message);
  return snapshot_docx(*file, path);
}

Result<DocxSnapshot> snapshot_docx(const base::File& file, const fs::path& path) {
  const auto archive = TRY(open_archive(file, "docx"));
  const auto main = package::main_part(archive, "word/document.xml");
  if (!ooxml::has_content(archive, main)) return fail("Missing word/document.xml");
  DocumentPass document;
  read_part(archive, main, document);

  // Has to come before document.paragraphs is moved from below, as the style ids are read from it.
  auto styles =
      styles_in_use(package::read_whole_part(archive, package::part_beside(main, "styles.xml")),
                    document.paragraphs);
  return DocxSnapshot{.path = base::path_text(path),
                      .paragraphs = std::move(document.paragraphs),
                      .revision_authors = {document.authors.begin(), document.authors.end()},
                      .styles = std::move(styles),
                      .revision_count = document.revision_count};
}

}  // namespace velmar_desktop::tools::doc_subagent::snapshot
