/*
 * Turns a PDF, Word, Excel or plain text file into one string, choosing the reader by the
 * extension alone. `extract_full_text` opens the file, refuses what is not a regular file and
 * hands it to one reader; `extract_text` takes the same path, but cuts the result to an excerpt
 * and turns a failure into none. The Word and Excel readers share `gather_text`, which streams the
 * XML and leaves it to a callback to decide where a paragraph, cell or string ends. A workbook's
 * shared strings must be read before its sheets, because cells refer to them by index.
 */
#include "documents/text/extract.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include <fcntl.h>
#include <poppler-document.h>
#include <poppler-page.h>

#include "base/text.h"
#include "documents/ooxml/reading.h"
#include "documents/package/relationships.h"
#include "documents/xlsx/parser.h"

namespace velmar_desktop::search::extract {
namespace {

using namespace tools::ooxml;

constexpr std::size_t EXCERPT_CHARS = 2000;
/// Cells can repeat one long shared string without end, and a small archive can inflate into
/// much text.
constexpr std::size_t MAX_TEXT_BYTES = 128 << 20;
// The shift is done in `int`, where 2^29 still fits; a bound of 2048 << 20 would overflow before
// it is widened.
constexpr std::uint64_t MAX_TEXT_FILE_BYTES = 512 << 20;

Result<std::string> extract_pdf(const base::File& file) {
  // The library's settings are global, and it sets them up and tears them down as it goes.
  static std::mutex mutex;
  // The library takes the length as an `int`, so the read stops at INT_MAX. The document also
  // refers to these bytes without copying them, so they must outlive it.
  const auto bytes = TRY(file.read(INT_MAX));
  // Taken before the document is made, so that the document is also destroyed while the lock is
  // held. The file is read before this, without holding up other threads.
  const std::lock_guard lock(mutex);
  poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
  const std::unique_ptr<poppler::document> document(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!document) return fail("not a readable PDF file");
  if (document->is_locked()) return fail("the document is encrypted");

  std::string text;
  for (int index = 0; index < document->pages(); ++index) {
    // A page that cannot be made is passed over, and the others still give their text.
    const std::unique_ptr<poppler::page> page(document->create_page(index));
    if (!page) continue;
    const auto utf8 = page->text({}, poppler::page::non_raw_non_physical_layout).to_utf8();
    text.append(utf8.begin(), utf8.end());
  }
  // The library can end a page with a form feed; as a line break it keeps the words of two pages
  // apart.
  std::ranges::replace(text, '\f', '\n');
  // Pages without text leave only such breaks, which count as no text at all.
  return base::is_blank(text) ? "" : base::to_valid_utf8(text);
}

/// Calls `on_tag(xml, starts)` for each start and end tag of the part, read as it is inflated, and
/// appends the text inside the elements that are called one of `text_elements` to `text`, up to
/// `MAX_TEXT_BYTES`.
template <class OnTag>
void gather_text(const base::ZipReader& archive, const std::string& part,
                 std::initializer_list<std::string_view> text_elements, std::string& text,
                 OnTag&& on_tag) {
  XmlReader xml(archive.stream(part));
  bool in_text = false;
  visit_content(xml, [&](XmlEvent event) {
    // The size is tested before a piece is added, so one piece can run past the bound; the cut
    // below brings the text back to it.
    if (event == XmlEvent::Text && in_text && text.size() < MAX_TEXT_BYTES) {
      xml.append_text(text);
      text.resize(base::cut_bytes(text, MAX_TEXT_BYTES).size());
    }
    if (event != XmlEvent::Start && event != XmlEvent::End) return;
    // This is a flag, not a depth. It is set before the callback runs, and at an end tag the
    // callback finds the element's text already appended.
    if (base::is_one_of(xml.local_name(), text_elements)) in_text = event == XmlEvent::Start;
    on_tag(xml, event == XmlEvent::Start);
  });
}

Result<std::string> extract_docx(const base::File& file) {
  const auto archive = TRY(base::ZipReader::open(file));
  std::string text;
  std::size_t paragraph_start = 0;
  gather_text(archive, tools::package::main_part(archive, "word/document.xml"), {"t"}, text,
              [&](const XmlReader& xml, bool starts) {
                if (xml.local_name() != "p") return;
                if (starts) paragraph_start = text.size();
                // At a start tag the two are equal, so only an end tag adds a break, and only if
                // the paragraph gave text: "one", an empty paragraph and "two" become
                // "one\ntwo\n".
                if (text.size() > paragraph_start) text += '\n';
              });
  return text;
}

SharedStringTable shared_strings_of(const base::ZipReader& archive, const std::string& part) {
  SharedStringTable strings;
  std::string item;
  gather_text(archive, part, {"t"}, item, [&](const XmlReader& xml, bool starts) {
    if (xml.local_name() != "si") return;
    // An empty item is added as well, since cells count the items and a gap would shift all later
    // indexes. The runs of a rich string have been joined in `item` by now.
    if (!starts) strings.add(std::exchange(item, {}));
    item.clear();
  });
  return strings;
}

/// Appends the text of the sheet's cells, as far as `limit` bytes of text in all.
void append_sheet(std::string& text, const base::ZipReader& archive, const std::string& part,
                  const std::vector<std::string>& shared_strings, std::size_t limit) {
  std::string value;
  bool is_shared = false;
  auto row_start = text.size();
  const auto cell_text = [&]() -> std::string_view {
    if (!is_shared) return value;
    // For a shared string the cell holds an index. Text that is no number becomes SIZE_MAX and so
    // fails the range check like any index past the end; with 3 strings, "3" gives an empty cell.
    const auto index = base::parse_u64(value).value_or(SIZE_MAX);
    return index < shared_strings.size() ? shared_strings[index] : std::string_view();
  };
  // `v` holds a stored value or an index, `t` the text of an inline string. Both gather in
  // `value`, which each cell's start tag clears.
  gather_text(archive, part, {"v", "t"}, value, [&](const XmlReader& xml, bool starts) {
    if (xml.local_name() == "row") {
      if (starts) row_start = text.size();
      if (text.size() > row_start) text += '\n';
    } else if (xml.local_name() == "c" && starts) {
      value.clear();
      is_shared = xml.raw_attribute("t") == "s";
    } else if (xml.local_name() == "c" && text.size() < limit) {
      const auto cell = cell_text();
      // A space goes only between cells of one row that have text: an empty cell, "x" and "y" give
      // "x y".
      if (!cell.empty() && text.size() > row_start) text += ' ';
      // The space may have taken the last byte below `limit`; the room is then 0 and nothing of
      // the cell is added.
      text += base::cut_bytes(cell, base::saturating_sub(limit, text.size()));
    }
  });
  text += '\n';
}

Result<std::string> extract_xlsx(const base::File& file) {
  const auto archive = TRY(base::ZipReader::open(file));
  const auto workbook = tools::package::main_part(archive, "xl/workbook.xml");
  const auto beside = [&](std::string_view name) {
    return tools::package::part_beside(workbook, name);
  };
  auto table = shared_strings_of(archive, beside("sharedStrings.xml"));
  // The cells' copies of shared strings share the bound of the table's.
  const auto limit = std::min(MAX_TEXT_BYTES, MAX_WORKBOOK_TEXT_BYTES - table.bytes());
  // This gives the table up, so its size has to be taken before.
  const auto strings = std::move(table).take();
  std::string text;
  // Hidden sheets are searched too, as `hidden` is not looked at here.
  for (const auto& sheet : tools::xlsx::parser::sheet_parts(archive, workbook)) {
    if (text.size() >= limit) break;
    if (has_content(archive, sheet.part)) append_sheet(text, archive, sheet.part, strings, limit);
  }
  return text;
}

Result<std::string> read_text_file(const base::File& file) {
  if (TRY(base::file_info(file)).size > MAX_TEXT_FILE_BYTES) return fail("the file is too large");
  // No further than the bound, should a command have grown it since.
  auto bytes = TRY(file.read(MAX_TEXT_FILE_BYTES + 1));
  // The one extra byte asked for above tells a file that outgrew the bound from one that fills it
  // exactly.
  if (bytes.size() > MAX_TEXT_FILE_BYTES) return fail("the file is too large");
  // Such a file is refused, whereas the text of a PDF is repaired.
  if (!base::is_valid_utf8(bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

bool is_text_extension(std::string_view extension) {
  return base::is_one_of(
      extension, {"txt", "md", "csv", "json", "xml", "html", "htm", "yaml", "yml", "toml", "log",
                  "ini", "cfg", "conf", "sh", "py", "rs", "js", "ts"});
}

}  // namespace

Result<std::string> extract_full_text(const fs::path& path) {
  // With O_NONBLOCK, opening a named pipe does not wait for a writer; the check for a regular file
  // then turns it away.
  return extract_full_text(path, [&] { return base::File::open(path, O_RDONLY | O_NONBLOCK); });
}

Result<std::string> extract_full_text(const fs::path& path,
                                      const std::function<base::FileResult<base::File>()>& open) {
  const auto extension = base::lower_extension(path);
  const auto is_known = base::is_one_of(extension, {"pdf", "docx", "xlsx", "xlsm"});
  // Decided from the name before `open` is called, so a file of another format is never opened.
  if (!is_known && !is_text_extension(extension)) {
    return fail("unsupported format: .{}", extension);
  }
  const auto file = TRY(with_context(open(), is_known ? extension : "read"));
  // Asked of the open file rather than the path, so the answer is about the same file that is
  // read.
  if (const auto info = base::file_info(file); !info || !info->is_file()) {
    return fail("{}: Not a regular file", is_known ? extension : "read");
  }
  if (extension == "pdf") return with_context(extract_pdf(file), "pdf");
  if (extension == "docx") return with_context(extract_docx(file), "docx");
  if (is_known) return with_context(extract_xlsx(file), "xlsx");
  return with_context(read_text_file(file), "read");
}

std::optional<std::string> extract_text(const fs::path& path) {
  return extract_text(path, [&] { return base::File::open(path, O_RDONLY | O_NONBLOCK); });
}

std::optional<std::string> extract_text(const fs::path& path,
                                        const std::function<base::FileResult<base::File>()>& open) {
  // Narrower than `extract_full_text`: .xlsm and plain text files give no excerpt.
  if (!base::is_one_of(base::lower_extension(path), {"pdf", "docx", "xlsx"})) return std::nullopt;
  const auto text = extract_full_text(path, open).value_or("");
  if (base::is_blank(text)) return std::nullopt;
  // Trimmed before it is cut, so that leading blanks do not use up the excerpt.
  return std::string(base::cut_chars(base::trim(text), EXCERPT_CHARS));
}

}  // namespace velmar_desktop::search::extract
