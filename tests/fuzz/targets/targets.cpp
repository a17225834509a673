/*
 * Feeds arbitrary bytes to parsers, editors and evaluators of the program, one function per
 * target, and registers them by name in targets(), where the libFuzzer entry and the replay test
 * look them up. Input that a parser refuses is an accepted outcome; a finding is a crash or an
 * exception, which some targets throw themselves when a result does not read back as it should.
 * The package targets turn the input into a zip at one shared path and read it from there.
 */
#include "fuzz/targets/targets.h"

#include "agent/stream_parser.h"
#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "base/zip.h"
#include "docproc/html/document.h"
#include "docproc/html/selector.h"
#include "docproc/parse/markdown.h"
#include "docproc/render.h"
#include "documents/docx/parser.h"
#include "documents/docx/renderer.h"
#include "documents/docx_editor/editor.h"
#include "documents/integrity/integrity.h"
#include "documents/package/relationships.h"
#include "documents/snapshot/context.h"
#include "documents/snapshot/diff.h"
#include "documents/snapshot/formula_eval.h"
#include "documents/xlsx/parser.h"
#include "documents/xlsx/renderer.h"
#include "sandbox/policy/policy.h"
#include "services/account/query.h"
#include "services/store.h"
#include "tools/input.h"
#include "tools/memory/todo_plan.h"
#include "tools/numbers/calc.h"

namespace fuzz {
namespace {

using namespace velmar_desktop;

// The folder is made on first use and, being static, lasts until the process ends, so the returned
// reference stays valid. The packages and the query store share it.
const fs::path& scratch() {
  static const auto folder = base::TempDir::create("velmar-fuzz").value();
  return folder.path();
}

/// An input is a package itself or, as changes of packed bytes seldom reach the XML, the texts of
/// its parts with a form feed between them.
fs::path write_package(std::string_view input, std::vector<base::ZipEntry> entries,
                       std::initializer_list<const char*> parts) {
  // Texts pair with part names by position: a surplus text is dropped, and a part without a text
  // is missing from the package. Two texts fill the first two parts.
  const auto texts = base::split(input, "\f");
  for (std::size_t i = 0; i < std::min(texts.size(), parts.size()); ++i)
    entries.push_back({parts.begin()[i], std::string(texts[i])});
  // Each call overwrites the same file, so a target has to be done with its package before the
  // next one is written.
  const auto path = scratch() / "package";
  base::write_file_atomic(
      path, input.starts_with("PK") ? std::string(input) : base::write_zip(entries).value(),
      {.durable = false})
      .value();
  return path;
}

void edit_docx(const fs::path& path, bool track) {
  using namespace tools::doc_edit;
  // The order matters, as each operation acts on what the earlier ones left: a comment is added
  // before number 0 is deleted, and a table goes in before block 1 so that the later operations on
  // block 1 have a table to meet. Results are ignored, so one refused operation does not stop the
  // rest.
  const Operation operations[] = {ReplaceText{"a", "b\tc", ReplaceText::Scope::All, true},
                                  AddComment{"e", "?"},
                                  DeleteComment{"0"},
                                  SetParagraph{0U, "*a*"},
                                  InsertParagraph{0U, Position::After, "a"},
                                  InsertTable{1U, Position::Before, {"a"}},
                                  EditTableCell{1U, 0, 0, "a"},
                                  AddTableRow{1U, 0, {"a"}},
                                  DeleteTableRow{1U, 0},
                                  AddTableRow{1U}};
  auto editor = DocxEditor::open(base::read_file(path).value(), track);
  if (!editor) return;
  for (const auto& operation : operations) editor->apply(operation);
  editor->outline();
  editor->save();
}

void docx(std::string_view input) {
  using namespace tools::docx;
  const auto path = write_package(input, {},
                                  {"word/document.xml", "word/styles.xml", "word/numbering.xml",
                                   "word/comments.xml", "word/footnotes.xml"});
  for (const auto& config : {models::DocxReadConfig::quick(), models::DocxReadConfig::deep()}) {
    if (const auto document = parser::parse_docx(path, config)) renderer::render(*document, config);
  }
  // The parity of the length picks tracked or untracked editing, which keeps a run repeatable and
  // lets one more byte switch the mode.
  edit_docx(path, input.size() % 2 == 0);
}

void xlsx(std::string_view input) {
  using namespace tools::xlsx;
  constexpr std::size_t SHOWN_BYTES = 4000;
  // The relationship is supplied ready-made, so that an input can reach the sheet parser once its
  // workbook names rId1. An input that is itself a package has to bring its own.
  const auto related =
      tools::package::relationships_xml({{"rId1", "worksheet", "worksheets/sheet1.xml"}});
  const auto path = write_package(
      input, {{"xl/_rels/workbook.xml.rels", related}},
      {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml"});
  for (const auto& config : {models::XlsxReadConfig::quick(), models::XlsxReadConfig::deep()}) {
    if (const auto workbook = parser::parse_xlsx(path, config))
      renderer::render_start(*workbook, config, SHOWN_BYTES);
  }
  tools::integrity::validate_xlsx(path);
}

/// The parts of a workbook and of a document in one package, read as the document sub-agent reads
/// them, and compared with themselves and with nothing.
void snapshot(std::string_view input) {
  using namespace tools::doc_subagent::snapshot;
  const auto related =
      tools::package::relationships_xml({{"rId1", "worksheet", "worksheets/sheet1.xml"}});
  // The document text is the fifth part, so an input for it alone begins with four form feeds.
  const auto path =
      write_package(input, {{"xl/_rels/workbook.xml.rels", related}},
                    {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml",
                     "xl/styles.xml", "word/document.xml", "word/styles.xml"});
  // Both formats get each focus, also those meant for the other one, such as a sheet name for a
  // document.
  const Focus focuses[] = {{},
                           {ContextMode::Sheet, "Sheet1"},
                           {ContextMode::Range, "Sheet1!A1:D20"},
                           {ContextMode::Range, "1-3"}};
  if (const auto workbook = snapshot_xlsx(path)) {
    for (const auto& focus : focuses) format_xlsx_context_for_llm(*workbook, focus);
    compute_diff(*workbook, *workbook);
    compute_diff(XlsxSnapshot{}, *workbook);
  }
  if (const auto document = snapshot_docx(path)) {
    for (const auto& focus : focuses) format_docx_context_for_llm(*document, focus);
    compute_diff(*document, *document);
    // The empty side is the new one here and the old one for the workbook, so removals are covered
    // as well as additions.
    compute_diff(*document, DocxSnapshot{});
  }
}

/// The first line is a formula of Sheet1; each further line a cell, "A1 text" or "Name!A1 text",
/// where a text that begins with "=" is a formula. Every formula is computed by one evaluator, as
/// the checks of a new workbook do.
void formula(std::string_view input) {
  using namespace tools::doc_subagent;
  std::vector<snapshot::SheetSnapshot> sheets(1);
  sheets[0].name = "Sheet1";
  const auto lines = base::split(input, "\n");
  for (const auto line : std::span(lines).subspan(1)) {
    // Without a blank the whole line is the reference and the text is empty. The clamps matter
    // because substr throws when its start lies past the end: for "A1", space is 2 and space + 1
    // would be 3.
    const auto space = std::min(line.find(' '), line.size());
    auto reference = line.substr(0, space);
    const auto text = line.substr(std::min(space + 1, line.size()));
    if (reference.empty()) continue;
    std::string_view sheet_name = "Sheet1";
    if (const auto bang = reference.find('!'); bang != std::string_view::npos) {
      sheet_name = reference.substr(0, bang);
      reference.remove_prefix(bang + 1);
    }
    auto sheet = std::ranges::find(sheets, sheet_name, &snapshot::SheetSnapshot::name);
    // Inserting may move the sheets, so the iterator is taken anew from insert.
    if (sheet == sheets.end())
      sheet = sheets.insert(sheets.end(), {.name = std::string(sheet_name)});
    snapshot::CellSnapshot cell{.cell_ref = std::string(reference), .value = std::string(text)};
    if (text.starts_with('=') && text.size() > 1) {
      cell.formula = std::string(text.substr(1));
      cell.kind = snapshot::CellKind::Formula;
    } else if (base::is_one_of(text, {"TRUE", "FALSE"})) {
      cell.kind = snapshot::CellKind::Boolean;
    }
    sheet->cells.insert_or_assign(snapshot::position_of(reference), std::move(cell));
  }
  // Built once the sheets are complete, since the loop above may still move them.
  formula_eval::Evaluator evaluator(sheets);
  evaluator.evaluate_formula(lines.front(), "Sheet1");
  for (const auto& sheet : sheets) {
    for (const auto& [position, cell] : sheet.cells) {
      if (cell.formula) evaluator.evaluate_formula(*cell.formula, sheet.name);
    }
  }
}

/// A tool's input as the model writes it, read through the lenient lookups and the plan reader.
/// What is written out must read back as itself.
void tool_input(std::string_view input) {
  const auto json = base::parse_json(input);
  if (!json) return;
  // The fixed names are also tried on input that is no object, where the lookups have to cope with
  // finding nothing.
  std::vector<std::string> keys = {"path", "todos", "query", "limit"};
  if (json->is_object()) {
    for (const auto& [key, value] : json->items()) keys.push_back(key);
  }
  for (const auto& key : keys) {
    base::get_string(*json, key);
    base::get_bool(*json, key);
    base::get_u64(*json, key);
    base::get_i64(*json, key);
    base::get_double(*json, key);
    base::get_array(*json, key);
    base::get_strings(*json, key);
    tools::required_trimmed(*json, key);
  }
  if (const auto plan = tools::todo::parse_plan(*json)) {
    plan->summary();
    tools::todo::plan_to_todo_update_json(*plan);
  }
  // The first dump is compared with a second one, not with the input, whose blanks may differ.
  // Written text that no longer parses is a failure too.
  const auto text = base::dump(*json);
  if (base::dump(base::parse_json(text).value()) != text)
    throw std::logic_error("Reads back otherwise: " + text);
}

void event_stream(std::string_view input) {
  agent::llm::StreamParser parser(
      [](auto body) { agent::types::AgentEvent{"", std::move(body)}.to_json(); });
  if (parser.feed(input)) std::move(parser).finish(false);
}

/// The first line is a selector, and the rest a page.
void html(std::string_view input) {
  const auto line = input.substr(0, input.find('\n'));
  const auto selector = docproc::html::Selector::parse(base::to_valid_utf8(line));
  const auto page = docproc::html::Document::parse(base::to_valid_utf8(input.substr(line.size())));
  if (selector && page) page->root().select(*selector);
}

void markdown(std::string_view input) {
  const auto document = docproc::parse::markdown::parse_markdown(input, {});
  docproc::render::to_markdown(document, {.include_entities = true});
  docproc::render::to_plain_text(document);
}

/// The first line is an address, and the rest a reference from there. What is checked must be what
/// is fetched, so the text of a web address has to read back as itself.
void url(std::string_view input) {
  const auto line = input.substr(0, input.find('\n'));
  const auto start = base::Url::parse(base::to_valid_utf8(line));
  if (!start) return;
  const auto target = start->join(base::to_valid_utf8(input.substr(line.size())));
  if (!target || !target->is_web()) return;
  // A written address that no longer parses is a failure, just like a changed host.
  if (base::Url::parse(target->text()).value().host != target->host) {
    throw std::logic_error("Another host: " + target->text());
  }
}

void calculator(std::string_view input) {
  const Json variables = {{"x", 2}, {"data", {1, 2, 3}}};
  // The length also sets the precision, from 0 to 7: 13 bytes give 5.
  tools::calc::Calc().execute({{"expression", base::to_valid_utf8(input)},
                               {"variables", variables},
                               {"precision", input.size() % 8}},
                              {});
}

void sandbox_profile(std::string_view input) {
  sandbox::parse_profile(input);
}

/// "table&name=value&name=value". What the parser accepts, the database must accept too.
void services_query(std::string_view input) {
  static const auto store = velmar_services::Store::open(scratch() / "store").value();
  const auto terms = base::split(input, "&");
  const auto table = store->table(terms.front());
  if (!table) return;
  std::multimap<std::string, std::string> params;
  for (const auto term : std::span(terms).subspan(1)) {
    // For "limit=5" the name is limit and the value 5; a term without = is all name, with an empty
    // value. Repeated names are all kept, as the map is a multimap.
    const auto name = term.substr(0, term.find('='));
    params.emplace(name, term.substr(std::min(name.size() + 1, term.size())));
  }
  if (const auto query = velmar_services::Query::parse(**table, "user", params))
    query->fetch(*store->lock()).value();
}

}  // namespace

// The names serve as values of FUZZ_TARGET and as folder names under tests/fuzz/inputs. A new
// target therefore needs a folder with at least one input, or the replay test fails; an unknown
// name makes at() throw in the libFuzzer entry.
const std::map<std::string_view, Target>& targets() {
  static const std::map<std::string_view, Target> all = {
      {"calculator", calculator},
      {"docx", docx},
      {"event_stream", event_stream},
      {"formula", formula},
      {"html", html},
      {"markdown", markdown},
      {"sandbox_profile", sandbox_profile},
      {"services_query", services_query},
      {"snapshot", snapshot},
      {"tool_input", tool_input},
      {"url", url},
      {"xlsx", xlsx},
  };
  return all;
}

}  // namespace fuzz
