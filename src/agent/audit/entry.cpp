/*
 * Turns audit records into JSON and back, and rebuilds a conversation's records from the text of
 * its trail. `fields` lists a struct's members once, and both `encode` and `decode_into` walk that
 * list, recursing into lists of nested records. In a trail, a line that decodes as a full record
 * is added to the result, and other JSON is tried as a summary for a record already gathered. A
 * summary line therefore has to come after its record.
 */
#include "agent/audit/entry.h"

#include <ranges>
#include <tuple>

#include "agent/audit/folder.h"
#include "base/record.h"
#include "base/text.h"
#include "workspace/layout.h"

namespace velmar_desktop::agent::audit {
namespace {

constexpr std::string_view SUMMARY_TYPE = "summary_update";

// Refers to a member of the record and owns nothing, so copying a `Field` is cheap, but it must
// not outlive the record.
template <class T>
struct Field {
  std::string_view key;
  T& value;
};

// The member's name becomes the JSON key, so renaming a member changes the stored format and older
// trails stop matching. The inner parentheses in `decltype` keep the record's constness, which
// lets `fields` serve a const record too.
#define FIELD(name)                                         \
  Field<std::remove_reference_t<decltype((record.name))>> { \
    #name, record.name                                      \
  }

/// A record's fields in the order in which they are written: the one list for both directions.
template <class R>
auto fields(R& record) {
  using T = std::remove_const_t<R>;
  if constexpr (std::same_as<T, FileAccess>) {
    return std::tuple(FIELD(path), FIELD(tool));
  } else if constexpr (std::same_as<T, FileModified>) {
    return std::tuple(FIELD(path), FIELD(tool), FIELD(operations), FIELD(backup_path));
  } else if constexpr (std::same_as<T, FileCreated>) {
    return std::tuple(FIELD(path), FIELD(tool), FIELD(size_bytes));
  } else if constexpr (std::same_as<T, FileDeleted>) {
    return std::tuple(FIELD(path), FIELD(backup_path));
  } else if constexpr (std::same_as<T, WebSearchEntry>) {
    return std::tuple(FIELD(query), FIELD(result_count));
  } else if constexpr (std::same_as<T, WebFetchEntry>) {
    return std::tuple(FIELD(url));
  } else if constexpr (std::same_as<T, ShellExecEntry>) {
    return std::tuple(FIELD(command), FIELD(exit_code));
  } else if constexpr (std::same_as<T, CalcEntry>) {
    return std::tuple(FIELD(expression), FIELD(result));
  } else if constexpr (std::same_as<T, BrowserActionEntry>) {
    return std::tuple(FIELD(url), FIELD(action));
  } else if constexpr (std::same_as<T, SubagentEntry>) {
    return std::tuple(FIELD(task), FIELD(model));
  } else if constexpr (std::same_as<T, ToolErrorEntry>) {
    return std::tuple(FIELD(tool), FIELD(error));
  } else {
    // This is the branch for `TurnAuditEntry`. A new item type needs a branch of its own above, or
    // it lands here and fails to compile for want of these members.
    return std::tuple(
        FIELD(session_id), FIELD(conversation_id), FIELD(turn), FIELD(timestamp), FIELD(files_read),
        FIELD(files_modified), FIELD(files_created), FIELD(files_deleted), FIELD(web_searches),
        FIELD(web_fetches), FIELD(shell_commands), FIELD(calculations), FIELD(browser_actions),
        FIELD(memory_reads), FIELD(memory_writes), FIELD(subagents), FIELD(errors), FIELD(model),
        FIELD(input_tokens), FIELD(output_tokens), FIELD(credits), FIELD(summary));
  }
}

#undef FIELD

// Lists of plain strings are left out: they hold no records to walk and are converted whole.
template <class T>
concept ItemList =
    base::is_instance<T, std::vector> && !std::same_as<typename T::value_type, std::string>;

template <class T>
OrderedJson encode(const T& value) {
  if constexpr (ItemList<T>) {
    // Starting from an explicit array makes an empty list come out as `[]` and not as null.
    auto list = OrderedJson::array();
    for (const auto& item : value) list.push_back(encode(item));
    return list;
  } else if constexpr (base::is_optional<T>) {
    return base::or_null<OrderedJson>(value);
  } else if constexpr (std::is_aggregate_v<T>) {
    auto object = OrderedJson::object();
    // A comma fold runs from left to right, so the keys are added in the order that `fields`
    // gives.
    std::apply(
        [&](auto... field) { ((object[std::string(field.key)] = encode(field.value)), ...); },
        fields(value));
    return object;
  } else {
    return value;
  }
}

// `read_field` and `decode_into` call each other, so one has to be declared ahead.
template <class T>
Result<> decode_into(const OrderedJson& value, T& out);

template <class T>
Result<> read_field(const base::Record& record, Field<T> field) {
  if constexpr (ItemList<T>) {
    const auto* list = record.find(field.key);
    if (list == nullptr) return fail("missing field `{}`", field.key);
    if (!list->is_array()) return base::invalid_type(*list, "a sequence");
    // Each item is appended first and then filled in place, so a failure leaves a partly filled
    // list behind in `out`.
    for (const auto& item : *list) TRY(decode_into(item, field.value.emplace_back()));
    return {};
  } else {
    return record.read(field.key, field.value);
  }
}

template <class T>
Result<> decode_into(const OrderedJson& value, T& out) {
  const auto read_all = [&](auto... field) -> Result<> {
    const auto record = base::Record::open(value, "audit record", {field.key...});
    if (!record) return std::unexpected(record.error());
    // The `&&` fold stops at the first field that fails, and `outcome` then holds that field's
    // error.
    Result<> outcome;
    ((outcome = read_field(*record, field)) && ...);
    return outcome;
  };
  return std::apply(read_all, fields(out));
}

// Searches from the newest record back for one with the same turn and no summary. With turns 3, 5,
// 3, a first summary for turn 3 goes to the last record and a second one to the first. A summary
// that matches none is dropped.
void attach_summary(const Json& line, std::vector<TurnAuditEntry>& entries) {
  const auto summary = base::get_string(line, "summary");
  if (!summary || base::get_string(line, "type") != SUMMARY_TYPE) return;
  for (auto& entry : entries | std::views::reverse) {
    // A line without a turn yields an empty optional, which equals no number, so it matches no
    // record.
    if (entry.summary || base::get_u64(line, "turn") != entry.turn) continue;
    entry.summary = *summary;
    return;
  }
}

}  // namespace

Result<TurnAuditEntry> TurnAuditEntry::decode(const OrderedJson& value) {
  TurnAuditEntry entry;
  TRY(decode_into(value, entry));
  return entry;
}

OrderedJson TurnAuditEntry::to_json() const {
  return encode(*this);
}

// Writes the three keys that `attach_summary` looks for, so the two have to change together.
std::string summary_line(std::uint32_t turn, std::string_view summary) {
  return base::dump(Json{{"summary", summary}, {"turn", turn}, {"type", SUMMARY_TYPE}});
}

std::vector<TurnAuditEntry> parse_trail(std::string_view text) {
  std::vector<TurnAuditEntry> entries;
  for (const auto line : base::lines(text)) {
    const auto value = base::parse_record_json(line);
    // A line that is not valid JSON costs only itself, and the lines after it are still read.
    if (!value) continue;
    if (auto entry = TurnAuditEntry::decode(*value)) {
      entries.push_back(std::move(*entry));
    } else {
      // Summary lines arrive here because they lack the list fields that a record must have.
      attach_summary(base::to_sorted(*value), entries);
    }
  }
  return entries;
}

Result<std::vector<TurnAuditEntry>> read_trail(const fs::path& workspace,
                                               std::string_view conversation_id) {
  const auto path = trail_path(workspace, conversation_id);
  // Failing to read the file is the one error returned; lines dropped by `parse_trail` leave no
  // sign in the result.
  return parse_trail(
      TRY(with_context(workspace::read_state_file_lines(workspace, path, MAX_TRAIL_BYTES),
                       "Failed to read audit trail")));
}

}  // namespace velmar_desktop::agent::audit
