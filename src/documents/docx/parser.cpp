/*
 * Reads a .docx package into a Document. parse_docx() finds the main part, reads notes and
 * comments if asked, loads the lookup tables and then walks the body, handing paragraphs and
 * tables to their own readers. One Room is charged along the way; when it is full the loops stop
 * quietly, and parse_docx() turns that into an error. Damage in a note or comment part only ends
 * the reading of that part, while damage in the body fails the whole call.
 */
#include "documents/docx/parser.h"

#include <fcntl.h>

#include "base/text.h"
#include "documents/docx/paragraph.h"
#include "documents/docx/table.h"
#include "documents/package/relationships.h"

namespace velmar_desktop::tools::docx::parser {
namespace {

using namespace models;
using namespace ooxml;

constexpr std::string_view USUAL_MAIN_PART = "word/document.xml";
constexpr std::string_view TOO_LARGE = "The document is too large to read";

/// The text of the note or comment that has just started; none when it is damaged.
std::optional<std::string> read_annotation(XmlReader& xml, const DocxReadConfig& config,
                                           const Room& room) {
  // Raw is read as Skip here: inserted and deleted text both stay, without marks.
  const bool accepted = config.track_changes == TrackChangesMode::Accepted;
  RunReader runs(accepted ? TrackChangesMode::Accepted : TrackChangesMode::Skip);
  std::string text;
  const auto ending = visit_content(xml, [&](XmlEvent event) {
    if (room.is_full(text.size())) return Content::Skip;
    // Paragraphs of one note are joined by a space: "First." and "Second." give "First. Second.".
    // The space after the last one is trimmed below.
    if (event == XmlEvent::End && xml.local_name() == "p" && !text.empty()) text += ' ';
    // Neither mode chosen above writes change marks, so one string can serve as both targets.
    return runs.read(xml, event, text, text);
  });
  // Anything but a proper end tag means that the part broke off inside the note, and its partial
  // text is dropped.
  if (ending != XmlEvent::End) return std::nullopt;
  return std::string(base::trim(text));
}

/// Reads on to the next start tag of that name. False at the end of the part, or at a fault.
bool find_start(XmlReader& xml, std::string_view name) {
  while (true) {
    const auto event = xml.next();
    if (event == XmlEvent::Eof || event == XmlEvent::Error) return false;
    if (event == XmlEvent::Start && xml.local_name() == name) return true;
  }
}

/// The notes and comments share the room of the body, so that their texts together stay bounded.
void parse_footnotes(XmlReader::Source part, std::string_view element,
                     const std::string& key_prefix, const DocxReadConfig& config,
                     std::map<std::string, std::string>& notes, Room& room) {
  for (XmlReader xml(std::move(part)); !room.is_full() && find_start(xml, element);) {
    const auto id = xml.attribute("id").value_or("");
    auto text = read_annotation(xml, config, room);
    // Notes read before the damaged one are kept.
    if (!text) break;
    room.take(text->size());
    // Separator notes and notes without an id are read, to move past them, but not stored. A
    // repeated id keeps its last text.
    const bool is_separator = base::is_one_of(id, {"", "-1", "0"});
    if (!is_separator && !text->empty()) notes[key_prefix + id] = std::move(*text);
  }
}

std::map<std::string, Comment> parse_comments(XmlReader::Source part, const DocxReadConfig& config,
                                              Room& room) {
  std::map<std::string, Comment> comments;
  for (XmlReader xml(std::move(part)); !room.is_full() && find_start(xml, "comment");) {
    // The attributes must be fetched before read_annotation() moves the reader past the start tag.
    const auto id = xml.attribute("id").value_or("");
    const auto author = xml.attribute("author").value_or("");
    const auto time = xml.attribute("date").value_or("");
    const auto text = read_annotation(xml, config, room);
    if (!text) break;
    room.take(author.size() + time.size() + text->size());
    // Without a 'T', find() returns npos and the whole value is kept.
    if (!id.empty()) comments[id] = {author, time.substr(0, time.find('T')), *text};
  }
  return comments;
}

/// Ends early when the room is used up, and fails with the XML reader's message.
Result<std::vector<Block>> read_body(XmlReader& xml, const Lookups& lookups, Room& room) {
  std::vector<Block> blocks;
  bool in_body = false;
  // A full room ends the loop like the end of the part does, so the result may be cut short; the
  // caller has to check the room before using it.
  for (auto event = xml.next(); event != XmlEvent::Eof && !room.is_full(); event = xml.next()) {
    if (event == XmlEvent::Error) return std::unexpected(xml.error());
    if (event != XmlEvent::Start && event != XmlEvent::End) continue;
    const auto name = xml.local_name();
    if (name == "body") {
      in_body = event == XmlEvent::Start;
    } else if (!in_body || event == XmlEvent::End) {
      // End tags need no handling, because the branches below read their elements through to the
      // end.
      continue;
    } else if (name == "p") {
      auto paragraph = TRY(parse_paragraph(xml, lookups, room));
      if (paragraph) blocks.emplace_back(std::move(*paragraph));
    } else if (name == "tbl") {
      blocks.emplace_back(read_table(xml, lookups, room));
    } else if (!base::is_one_of(name, {"sdt", "sdtContent", "customXml"})) {
      if (visit_content(xml, [](XmlEvent) {}) == XmlEvent::Error) {
        return std::unexpected(xml.error());
      }
    }
  }
  return blocks;
}

}  // namespace

Result<Document> parse_docx(const fs::path& path, const DocxReadConfig& config) {
  // With O_NONBLOCK, opening a named pipe does not hang waiting for a writer.
  const auto file = TRY(with_context(base::File::open(path, O_RDONLY | O_NONBLOCK), "IO error"));
  return parse_docx(file, config);
}

Result<Document> parse_docx(const base::File& file, const DocxReadConfig& config) {
  const auto archive = TRY(open_package(file, "docx"));
  const auto main = package::main_part(archive, USUAL_MAIN_PART);
  if (!has_content(archive, main)) {
    return fail("Not a valid .docx file: Missing {}", USUAL_MAIN_PART);
  }
  // The other parts lie beside the document; those that hold text are read as they inflate.
  const auto part = [&](std::string_view name) {
    return package::read_whole_part(archive, package::part_beside(main, name));
  };
  const auto stream = [&](std::string_view name) {
    return archive.stream(package::part_beside(main, name));
  };

  Document document;
  Room room;
  if (config.footnotes) {
    parse_footnotes(stream("footnotes.xml"), "footnote", "", config, document.footnotes, room);
    parse_footnotes(stream("endnotes.xml"), "endnote", "en", config, document.footnotes, room);
  }
  if (config.comments) document.comments = parse_comments(stream("comments.xml"), config, room);
  // The loops above stop without an error when the room is full, so it is checked here, before any
  // more parts are loaded.
  if (room.is_full()) return fail("{}", TOO_LARGE);

  // Paragraph readers keep references into these tables, so they must live until read_body()
  // returns.
  const Lookups lookups{
      styles::parse_styles(part("styles.xml")), styles::parse_numbering(part("numbering.xml")),
      parse_rels(package::read_whole_part(archive, package::relationships_part(main))), config};
  XmlReader xml(archive.stream(main));
  auto blocks = read_body(xml, lookups, room);
  // There are two ways to be too large: the room is used up, or a single XML event exceeds the
  // reader's limit. This comes before the next check, which would report the second as corrupted
  // XML.
  if (room.is_full() || (!blocks && blocks.error() == base::XML_EVENT_TOO_LARGE)) {
    return fail("{}", TOO_LARGE);
  }
  document.blocks = TRY(with_context(std::move(blocks), fmt::format("Corrupted XML in {}", main)));
  return document;
}

}  // namespace velmar_desktop::tools::docx::parser
