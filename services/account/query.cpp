/*
 * Turns the parameters of a request into one SELECT on one table, and its rows into JSON. A query
 * starts with the owner's condition, the parameters then narrow or shape it, and the SQL is put
 * together only when the rows are fetched. Text from the request reaches the SQL only as a column
 * found in the schema, a word from a fixed table, a checked number or a bound value. The question
 * marks in the condition and the bound values must stay in step.
 */
#include "services/account/query.h"

#include "base/number.h"
#include "base/text.h"

namespace velmar_services {
namespace {

constexpr std::string_view TITLE_EMBEDDING = "conversations!inner(title)";
// Joined on the user as well as the id, so a message takes its title only from a conversation of
// the same user. The inner join drops messages that have none.
constexpr std::string_view TITLE_JOIN =
    " JOIN conversations ON conversations.user_id = messages.user_id"
    " AND conversations.id = messages.conversation_id";
constexpr std::size_t MAX_TERMS = 64;

const std::map<std::string_view, std::string_view> COMPARISONS{
    {"eq", "="}, {"lt", "<"}, {"gte", ">="}, {"lte", "<="}};
/// Null counts as larger than any value.
const std::map<std::string_view, std::string_view> DIRECTIONS{
    {"", "NULLS LAST"}, {"asc", "NULLS LAST"}, {"desc", "DESC NULLS FIRST"}};

// Cuts at the first dot only, so dots in a value survive: "eq.1.5" gives "eq" and "1.5". Without a
// dot the second part is empty, which read_order takes as ascending.
std::pair<std::string_view, std::string_view> split_at_dot(std::string_view text) {
  const auto dot = text.find('.');
  return {text.substr(0, dot), dot == text.npos ? "" : text.substr(dot + 1)};
}

// With the join, "user_id" stands in both tables, and a bare name would be ambiguous.
std::string full_name(const Table& table, const Column& column) {
  return table.name + "." + column.name;
}

void select_all(Query& query) {
  for (const auto& column : query.table->columns) query.columns.push_back(&column);
}

Outcome<> read_selection(Query& query, std::string_view list) {
  // Drops the full set that of_user put in, which stays only when no "select" is given.
  query.columns.clear();
  for (const auto item : base::split(list, ",")) {
    if (item == "*") {
      select_all(query);
    } else if (item == TITLE_EMBEDDING && query.table->name == "messages") {
      query.with_title = true;
    } else {
      query.columns.push_back(TRY(query.table->column(item)));
    }
  }
  return {};
}

Outcome<> read_order(Query& query, std::string_view list) {
  for (const auto item : base::split(list, ",")) {
    const auto [name, direction] = split_at_dot(item);
    const auto* column = TRY(query.table->column(name));
    const auto found = DIRECTIONS.find(direction);
    if (found == DIRECTIONS.end()) return bad_request("Unsupported order \"{}\"", item);
    query.order.push_back(fmt::format("{} {}", full_name(*query.table, *column), found->second));
  }
  return {};
}

Outcome<> read_count(std::optional<std::int64_t>& count, std::string_view text) {
  count = base::parse_i64(text);
  if (!count || *count < 0) return bad_request("\"{}\" is no number of rows", text);
  return {};
}

/// The items of `(a,"b,c")`.
Outcome<std::vector<std::string>> list_items(std::string_view list) {
  if (!list.starts_with('(') || !list.ends_with(')')) {
    return bad_request("\"in\" takes a list in parentheses");
  }
  list = list.substr(1, list.size() - 2);
  // Starts with one item unless the list is empty, so items.back() exists for the first character.
  // "()" gives no items, and "(a,)" gives "a" and an empty one.
  std::vector<std::string> items(list.empty() ? 0 : 1);
  bool quoted = false;
  for (const char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ',' && !quoted) {
      items.emplace_back();
    } else {
      items.back() += c;
    }
  }
  if (quoted) return bad_request("A quotation mark in the list is not closed");
  return items;
}

Outcome<> read_filter(Query& query, std::string_view name, std::string_view filter) {
  const auto* column = TRY(query.table->column(name));
  const auto target = full_name(*query.table, *column);
  const auto [operation, operand] = split_at_dot(filter);
  if (operation == "in") {
    const auto items = TRY(list_items(operand));
    base::sqlite::Values values;
    for (const auto& item : items) values.push_back(TRY(column->parse(item)));
    // One place for each value: three items give "?, ?, ?". An empty list becomes "IN ()", which
    // SQLite accepts and which matches no row.
    const auto places = base::join(std::vector<std::string_view>(values.size(), "?"), ", ");
    query.restrict(fmt::format("{} IN ({})", target, places), values);
    return {};
  }
  const auto found = COMPARISONS.find(operation);
  if (found == COMPARISONS.end()) return bad_request("Unsupported operator \"{}\"", operation);
  const auto value = TRY(column->parse(operand));
  query.restrict(fmt::format("{} {} ?", target, found->second), {value});
  return {};
}

Outcome<> read_param(Query& query, std::string_view name, std::string_view value) {
  if (name == "select") return read_selection(query, value);
  if (name == "order") return read_order(query, value);
  if (name == "limit") return read_count(query.limit, value);
  if (name == "offset") return read_count(query.offset, value);
  return read_filter(query, name, value);
}

std::string select_sql(const Query& query) {
  std::vector<std::string> names;
  for (const auto* column : query.columns) names.push_back(full_name(*query.table, *column));
  if (query.with_title) names.emplace_back("conversations.title");
  // SQLite takes OFFSET only after LIMIT, and reads a negative limit as none, hence -1 where no
  // limit was sent.
  return fmt::format("SELECT {} FROM {}{} WHERE {}{}{} LIMIT {} OFFSET {}", base::join(names, ", "),
                     query.table->name, query.with_title ? TITLE_JOIN : "", query.where,
                     query.order.empty() ? "" : " ORDER BY ", base::join(query.order, ", "),
                     query.limit.value_or(-1), query.offset.value_or(0));
}

}  // namespace

Query Query::of_user(const Table& table, const std::string& user_id) {
  Query query{.table = &table,
              .where = fmt::format("{}.{} = ?", table.name, table.owner()),
              .values = {user_id}};
  select_all(query);
  return query;
}

Outcome<Query> Query::parse(const Table& table, const std::string& user_id,
                            const std::multimap<std::string, std::string>& params) {
  auto query = of_user(table, user_id);
  for (const auto& [name, value] : params) TRY(read_param(query, name, value));
  // The largest of the three counts is held to the bound, not their sum: 64 of each still pass, 65
  // of one do not.
  if (std::max({params.size(), query.columns.size(), query.order.size()}) > MAX_TERMS) {
    return bad_request("The query has too many terms");
  }
  return query;
}

// The bound values must come in the order of the question marks in the condition, since both are
// added at the end.
void Query::restrict(std::string_view condition, const base::sqlite::Values& bound) {
  where += fmt::format(" AND {}", condition);
  values.insert(values.end(), bound.begin(), bound.end());
}

Outcome<Json> Query::fetch(base::sqlite::Database& database) const {
  auto found = TRY(database.prepare(select_sql(*this), values));
  auto rows = Json::array();
  while (TRY(found.step())) {
    auto& row = rows.emplace_back(Json::object());
    int place = 0;
    // The place follows the order in which select_sql lists the columns; after the loop it points
    // at the title, which comes last.
    for (const auto* column : columns) row[column->name] = column->read(found, place++);
    if (with_title) row["conversations"]["title"] = Column{}.read(found, place);
  }
  return rows;
}

}  // namespace velmar_services
