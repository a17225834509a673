#include "tools/memory/findings.h"

#include "base/date.h"
#include "base/record.h"
#include "base/text.h"
#include "workspace/layout.h"

namespace velmar_desktop::tools::research_notes {

Result<Finding> Finding::decode(const OrderedJson& value) {
  const auto record = TRY(base::Record::open(
      value, "Finding",
      {"fact", "value", "unit", "source_url", "source_name", "date", "confidence", "added_at"}));
  Finding finding;
  TRY(record.read("fact", finding.fact));
  TRY(record.read("value", finding.value));
  TRY(record.read("unit", finding.unit));
  TRY(record.read("source_url", finding.source_url));
  TRY(record.read("source_name", finding.source_name));
  TRY(record.read("date", finding.date));
  TRY(record.read("confidence", finding.confidence));
  if (const auto* added_at = record.find("added_at")) {
    const auto time = base::parse_rfc3339(TRY(base::decode<std::string>(*added_at)));
    if (!time) return fail("invalid time in field `added_at`");
    finding.added_at = *time;
  }
  return finding;
}

OrderedJson Finding::to_json() const {
  return {{"fact", fact},
          {"value", base::or_null<OrderedJson>(value)},
          {"unit", base::or_null<OrderedJson>(unit)},
          {"source_url", base::or_null<OrderedJson>(source_url)},
          {"source_name", base::or_null<OrderedJson>(source_name)},
          {"date", base::or_null<OrderedJson>(date)},
          {"confidence", confidence},
          {"added_at", base::replace_all(base::format_rfc3339(added_at), "+00:00", "Z")}};
}

std::string Finding::fact_key() const {
  return base::to_lower(base::trim(fact));
}

Result<TopicNotes> TopicNotes::decode(const OrderedJson& value) {
  const auto record = TRY(base::Record::open(value, "TopicNotes", {"findings"}));
  TopicNotes notes;
  TRY(record.read("findings", notes.findings));
  return notes;
}

Result<TopicNotes> load_notes(const fs::path& workspace, const fs::path& file) {
  const auto text = TRY(workspace::whole_state_file(workspace, file, MAX_TOPIC_BYTES));
  return base::is_blank(text) ? TopicNotes() : base::decode_text<TopicNotes>(text);
}

Result<> save_notes(const fs::path& workspace, const fs::path& file, const TopicNotes& notes) {
  OrderedJson record = {{"findings", OrderedJson::array()}};
  for (const auto& finding : notes.findings) record["findings"].push_back(finding.to_json());
  TRY(with_context(workspace::create_state_dir(workspace, file.parent_path()),
                   "Failed to create notes directory"));
  const auto text = base::dump_pretty(record);
  if (text.size() > MAX_TOPIC_BYTES)
    return fail("Failed to write notes: the topic would hold more than {} bytes", MAX_TOPIC_BYTES);
  return with_context(workspace::write_state_file(workspace, file, text), "Failed to write notes");
}

}  // namespace velmar_desktop::tools::research_notes
