/*
 * Builds a whole Word package in memory from a list of blocks. Each block is visited in order and
 * appends its XML to the body, while list instances, links and margin texts also leave entries in
 * buffers beside it. finish() has to come last, because it turns those buffers into parts and uses
 * up the writer. Links and parts draw their ids from one list of relationships, so an id written
 * into the body is the one that the package declares.
 */
#include "documents/docx_writer/generate.h"

#include <algorithm>

#include "base/text.h"
#include "base/zip.h"
#include "documents/docx_writer/wordml.h"
#include "documents/package/relationships.h"
#include "embedded/office/numbering.xml.h"
#include "embedded/office/styles.xml.h"

namespace velmar_desktop::tools::doc_create {
namespace {

constexpr const char* MAIN_PART = "word/document.xml";
// In twentieths of a point. The width without the side margins, 11906 - 2 * 1440 = 9026, is the
// TEXT_WIDTH of wordml.cpp, so the two have to change together.
constexpr std::string_view A4_PAGE =
    R"(<w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" )"
    R"(w:left="1440" w:header="708" w:footer="708" w:gutter="0"/>)";
/// Without it, Word opens the document in its compatibility mode.
constexpr std::string_view CURRENT_FORMAT =
    R"(<w:compat><w:compatSetting w:name="compatibilityMode" )"
    R"(w:uri="http://schemas.microsoft.com/office/word" w:val="15"/></w:compat>)";

// `runs` and `more_properties` go in as they are, so they must be XML that is already escaped.
std::string paragraph_xml(std::string_view style, std::string_view runs,
                          std::string_view more_properties = "") {
  return fmt::format(R"(<w:p><w:pPr><w:pStyle w:val="{}"/>{}</w:pPr>{}</w:p>)", style,
                     more_properties, runs);
}

class DocumentWriter {
 public:
  void operator()(const DocBlock::Heading& heading) {
    // Other levels are pulled into the range of the built-in styles: 0 gives Heading1, 9 gives
    // Heading6.
    body_ += paragraph_xml(fmt::format("Heading{}", std::clamp(heading.level, 1, 6)),
                           runs_xml(heading.text, add_link_));
  }

  void operator()(const DocBlock::Paragraph& paragraph) {
    body_ += fmt::format("<w:p>{}</w:p>", runs_xml(paragraph.text, add_link_));
  }

  void operator()(const DocBlock::Table& table) {
    // The paragraph keeps the table apart from what follows; two tables that touch become one.
    body_ += table_xml(table.headers, table.rows, add_link_);
    body_ += R"(<w:p><w:pPr><w:spacing w:after="0"/></w:pPr></w:p>)";
  }

  void operator()(const DocBlock::List& list) {
    // Each list is an instance of its own, so that it counts from 1.
    lists_ +=
        fmt::format(R"(<w:num w:numId="{}"><w:abstractNumId w:val="{}"/><w:lvlOverride w:ilvl="0">)"
                    R"(<w:startOverride w:val="1"/></w:lvlOverride></w:num>)",
                    ++list_count_, list.ordered ? 1 : 0);
    // The counter was raised just above, so these items share the new instance. Ids start at 1, as
    // 0 means no numbering in Word.
    const auto numbering =
        fmt::format(R"(<w:numPr><w:ilvl w:val="0"/><w:numId w:val="{}"/></w:numPr>)", list_count_);
    for (const auto& item : list.items)
      body_ += paragraph_xml("ListParagraph", runs_xml(item, add_link_), numbering);
  }

  void operator()(const DocBlock::PageBreak&) {
    body_ += R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
  }

  /// `kind` is "header" or "footer".
  void add_margin_text(std::string_view kind, std::string_view root, std::string_view style,
                       std::string_view text) {
    // The text is taken literally, without Markdown. The part is named after its kind, so each
    // kind can be added once.
    const auto paragraph = paragraph_xml(style, fmt::format("<w:r>{}</w:r>", text_xml(text)));
    section_ += fmt::format(R"(<w:{}Reference w:type="default" r:id="{}"/>)", kind,
                            add_part(kind, part_xml(root, paragraph)));
  }

  Result<std::string> finish() && {
    // These calls come before the list below, which writes out the content types and relationships
    // that they add to.
    add_part("styles", std::string(embedded::office_styles_xml));
    add_part("numbering", base::fill_template(embedded::office_numbering_xml, {{"lists", lists_}}));
    add_part("settings", part_xml("settings", CURRENT_FORMAT));
    const auto body =
        fmt::format("<w:body>{}<w:sectPr>{}{}</w:sectPr></w:body>", body_, section_, A4_PAGE);
    parts_.insert(
        parts_.begin(),
        {{std::string(package::CONTENT_TYPES_PART), content_types_xml()},
         {package::relationships_part(""),
          package::relationships_xml({{"rId1", "officeDocument", MAIN_PART}})},
         {MAIN_PART, part_xml("document", body)},
         {package::relationships_part(MAIN_PART), package::relationships_xml(relationships_)}});
    return with_context(base::write_zip(parts_), "Failed to write the document package");
  }

 private:
  std::string relate(std::string_view kind, std::string_view target, bool external) {
    // Taken before the entry is added, so the first is rId1. An address that is used twice gets
    // two ids.
    const auto id = fmt::format("rId{}", relationships_.size() + 1);
    relationships_.push_back({id, std::string(kind), std::string(target), external});
    return id;
  }

  std::string add_part(std::string_view kind, std::string xml) {
    const auto name = fmt::format("{}.xml", kind);
    parts_.push_back({"word/" + name, std::move(xml)});
    content_types_ += content_type_xml(parts_.back().name, kind);
    // The target is relative to the folder of the main part, hence without "word/".
    return relate(kind, name, false);
  }

  std::string content_types_xml() const {
    return fmt::format(
        R"({}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="xml" ContentType="application/xml"/><Default Extension="rels" )"
        R"(ContentType="application/vnd.openxmlformats-package.relationships+xml"/>{}</Types>)",
        package::XML_DECLARATION, content_types_);
  }

  // It holds `this`, so a copied writer would register its links with the original; std::visit
  // gets the writer by reference.
  const AddLink add_link_ = [this](auto address) { return relate("hyperlink", address, true); };
  std::string body_;
  std::string section_;
  std::string lists_;
  int list_count_ = 0;
  // The main part does not pass through add_part(), so its type is entered here.
  std::string content_types_ = content_type_xml(MAIN_PART, "document.main");
  std::vector<package::Relationship> relationships_;
  std::vector<base::ZipEntry> parts_;
};

}  // namespace

Result<std::string> generate_docx(const std::vector<DocBlock>& blocks, std::string_view theme,
                                  std::optional<std::string_view> header_text,
                                  std::optional<std::string_view> footer_text) {
  if (theme != "default") return fail("Unknown theme: {}", theme);
  DocumentWriter writer;
  for (const auto& block : blocks) std::visit(writer, block.content);
  if (header_text) writer.add_margin_text("header", "hdr", "Header", *header_text);
  if (footer_text) writer.add_margin_text("footer", "ftr", "Footer", *footer_text);
  return std::move(writer).finish();
}

}  // namespace velmar_desktop::tools::doc_create
