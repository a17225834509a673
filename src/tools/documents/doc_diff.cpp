/*
 * Relates documents to each other in one of four modes and answers with a Markdown report. The
 * mode diff passes the input straight on to compare_versions. The other three first read all the
 * paths into a Corpus, and then a report function runs the matching analysis and formats its
 * result. Paths that could not be read do not end the call while enough documents remain; the
 * report names them near its top.
 */
#include "tools/documents/doc_diff.h"

#include "base/text.h"
#include "docproc/research/cross_check.h"
#include "docproc/research/references.h"
#include "docproc/research/timeline.h"
#include "embedded/tools/doc_diff.json.h"
#include "tools/documents/common.h"
#include "tools/documents/versions.h"

namespace velmar_desktop::tools::doc_diff {
namespace {

using namespace docproc::research;
using documents::Corpus;
using documents::one_line;

// Used for the amounts check whether it runs by default or by name.
constexpr double AMOUNT_TOLERANCE = 0.01;

std::string report_timeline(const Corpus& corpus) {
  const auto events = timeline::extract_timeline(corpus.documents);
  auto out = fmt::format("## Timeline ({} events across {} documents)\n\n{}", events.size(),
                         corpus.documents.size(), corpus.warnings);
  if (events.empty()) out += "No dated statements found.\n";
  for (const auto& event : events) {
    // The description and the section are folded to one line, as a line break inside them would
    // split the list item. The section is left out when the event has none.
    out += fmt::format("- {} [{}] {}\n  Source: {}{}\n", base::format_date(event.date),
                       event.event_type.to_string(), one_line(event.description), event.source,
                       event.section ? ", section: " + one_line(*event.section) : "");
  }
  return out;
}

/// Numbered from 0, as the checks' texts count them.
std::string list_documents(const Corpus& corpus) {
  auto out = corpus.warnings + "### Documents\n";
  for (std::size_t i = 0; i < corpus.documents.size(); ++i) {
    out += fmt::format("- Doc {}: {}\n", i, corpus.documents[i].label);
  }
  return out;
}

std::string report_references(const Corpus& corpus) {
  const auto graph = references::build_reference_graph(corpus.documents);
  // Connections show just the file name to stay short, and the whole label when no file name can
  // be taken from it. The list of documents above them gives the full labels.
  const auto name_of = [&](std::size_t node) {
    return base::file_name(graph.nodes[node].label).value_or(graph.nodes[node].label);
  };
  auto out = fmt::format("## References ({} connections between {} documents)\n\n{}",
                         graph.edges.size(), graph.nodes.size(), list_documents(corpus));
  // The list of documents is printed even without connections, so the reader still sees what was
  // compared.
  out += graph.edges.empty() ? "\nNo connections found.\n" : "\n### Connections\n";
  for (const auto& edge : graph.edges) {
    out += fmt::format("- {} -> {} [{}]: {}\n", name_of(edge.from), name_of(edge.to),
                       name(edge.relation), edge.evidence);
  }
  return out;
}

std::vector<cross_check::CrossCheck> checks_of(const Json& input) {
  using namespace cross_check;
  const AmountsMatch amounts{.tolerance = AMOUNT_TOLERANCE};
  const auto names = base::get_strings(input, "checks");
  // Without any names, three checks run: amounts, money entities and date entities. Asking for
  // entities_match by name gives the money check alone, so the default is not the same as naming
  // the checks one by one.
  if (names.empty()) return {amounts, EntitiesMatch{"money"}, EntitiesMatch{"date"}};
  std::vector<CrossCheck> checks;
  // The checks keep the order of the input, and a name given twice adds its check twice.
  for (const auto& name : names) {
    if (name == "amounts_match") checks.emplace_back(amounts);
    if (name == "dates_ordered") checks.emplace_back(DatesOrdered{});
    if (name == "text_matches") checks.emplace_back(TextMatches{});
    if (name == "entities_match") checks.emplace_back(EntitiesMatch{"money"});
  }
  return checks;
}

std::string report_cross_check(const Corpus& corpus, const Json& input) {
  // These warnings come from the checks themselves. Those about unread paths are in
  // corpus.warnings and reach the report through list_documents.
  const auto [passes, failures, warnings] =
      cross_check::cross_check(corpus.documents, checks_of(input));
  auto out = fmt::format("## Cross-Check ({} passed, {} failed, {} warnings)\n\n{}", passes.size(),
                         failures.size(), warnings.size(), list_documents(corpus));
  // A section without entries is left out, while the heading above still shows its count as 0.
  if (!passes.empty()) out += "\n### Passed\n";
  for (const auto& pass : passes) out += fmt::format("- {}: {}\n", pass.check, pass.detail);
  if (!failures.empty()) out += "\n### Failed\n";
  for (const auto& failure : failures) {
    out += fmt::format("- {}\n  Expected: {}\n  Actual: {}\n  Evidence: {}\n", failure.check,
                       failure.expected, failure.actual, failure.evidence);
  }
  if (!warnings.empty()) out += fmt::format("\n### Warnings\n- {}\n", base::join(warnings, "\n- "));
  return out;
}

}  // namespace

Json DocDiff::definition() const {
  return load_definition(embedded::tools_doc_diff_json);
}

ToolResult DocDiff::execute(const Json& input, const ToolContext& context) const {
  const auto mode = base::string_or(input, "mode", "diff");
  // Decided before read_corpus, which would demand a list in "paths". This is also the mode when
  // the input names none.
  if (mode == "diff") return compare_versions(input, context);
  // An unknown mode is refused before any document is read, so a misspelt one costs no parsing.
  if (!base::is_one_of(mode, {"timeline", "references", "cross_check"})) {
    return fail("Unknown mode '{}'. Use diff, timeline, references, or cross_check.", mode);
  }
  const auto corpus = TRY(documents::read_corpus(input, context));
  // Comes before the count below, because a timeline can be drawn from a single document.
  if (mode == "timeline") return documents::answer(report_timeline(corpus));
  // Counts the documents that were read, not the paths given: three paths of which two fail leave
  // one document, and the call fails. The warnings in the message then tell which paths were lost.
  if (corpus.documents.size() < 2) {
    return fail("Mode '{}' needs at least two documents.\n{}", mode, corpus.warnings);
  }
  // Only references and cross_check can get this far, so one comparison is enough to choose. A new
  // mode would need its own branch before this line, or it would run as a cross-check.
  return documents::answer(mode == "references" ? report_references(corpus)
                                                : report_cross_check(corpus, input));
}

}  // namespace velmar_desktop::tools::doc_diff
