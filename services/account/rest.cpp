/*
 * Reads, inserts, updates and deletes the caller's rows, with the request's parameters as the
 * query and its Prefer header deciding what comes back. Each handler builds a Query, which starts
 * with the owner's condition. The writes run in one transaction together with the making of their
 * reply, so an error in either one returns before the commit.
 */
#include "services/account/rest.h"

#include "base/text.h"
#include "services/account/rows.h"

namespace velmar_services {
namespace {

using base::sqlite::Transaction;

constexpr std::string_view SINGLE_OBJECT = "application/vnd.pgrst.object+json";

struct Preferences {
  bool representation = false;
  bool merge_duplicates = false;
};

// An unknown wish refuses the request instead of being passed over. When nothing is asked for, a
// write answers without rows.
Outcome<Preferences> preferences_of(const Request& request) {
  Preferences preferences;
  const auto header = request.header("prefer");
  for (const auto item : base::split(header, ",")) {
    const auto wish = base::trim(item);
    if (wish == "return=representation") {
      preferences.representation = true;
    } else if (wish == "resolution=merge-duplicates") {
      preferences.merge_duplicates = true;
    } else if (!base::is_one_of(wish, {"", "return=minimal"})) {
      return bad_request("Unsupported preference \"{}\"", wish);
    }
  }
  return preferences;
}

Outcome<Query> query_of(const Call& call) {
  auto params = call.request.params;
  if (call.request.method == "POST") {
    // Query::parse would take both for filters on columns. insert_rows reads "on_conflict" from
    // the request itself.
    params.erase("on_conflict");
    params.erase("columns");
  }
  const auto* table = TRY(call.store.table(call.rest));
  return Query::parse(*table, call.caller.user_id, params);
}

/// The query of an update or a delete.
Outcome<Query> targets_of(const Call& call) {
  auto query = TRY(query_of(call));
  if (query.limit || query.offset) return bad_request("A write takes no limit and no offset");
  // The owner's id is always the first bound value, so a single value means that no filter bound
  // anything. "id=in.()" binds none and is refused as well.
  if (query.values.size() == 1) return bad_request("A write needs a filter");
  return query;
}

Outcome<Reply> rows_reply(const Request& request, const Json& rows, int status = 200) {
  if (!request.header("accept").starts_with(SINGLE_OBJECT)) return Reply::json(rows, status);
  // A single object is asked for, so zero or two rows are an error; within a write that error also
  // stops the commit.
  if (rows.size() == 1) return Reply::json(rows.front(), status);
  return refuse(406, "PGRST116",
                fmt::format("One row was requested, and the result contains {} rows", rows.size()));
}

/// Reads the rows anew, as the triggers have left them.
Outcome<Reply> written_reply(const Call& call, base::sqlite::Database& database, Query query,
                             const RowIds& ids) {
  const bool created = call.request.method == "POST";
  if (!TRY(preferences_of(call.request)).representation) {
    return Reply{.status = created ? 201 : 204};
  }
  // An update may have changed the very columns its filter tested, so the rows are found by number
  // instead. The numbers are bound as one JSON array, such as [4,9], however many there are.
  query.where = query.table->name + ".rowid IN (SELECT value FROM json_each(?))";
  query.values = {base::dump(Json(ids))};
  return rows_reply(call.request, TRY(query.fetch(database)), created ? 201 : 200);
}

Outcome<Reply> in_transaction(Store& store,
                              const std::function<Outcome<Reply>(Store::Connection&)>& write) {
  const auto database = store.lock();
  auto transaction = TRY(Transaction::begin(*database));
  auto reply = TRY(write(*database));
  TRY(transaction.commit());
  return reply;
}

}  // namespace

Outcome<Reply> read_rows(const Call& call) {
  TRY(preferences_of(call.request));
  const auto query = TRY(query_of(call));
  const auto rows = TRY(query.fetch(*call.store.lock()));
  return rows_reply(call.request, rows);
}

Outcome<Reply> insert_rows(const Call& call) {
  const auto query = TRY(query_of(call));
  const auto body = base::parse_json(call.request.body);
  if (!body) return bad_request("The body is not JSON: {}", body.error());
  // A lone object is treated as a list of one row; an empty array writes nothing.
  const auto rows = body->is_array() ? base::as_array(*body) : std::span(&*body, 1);

  std::string on_conflict;
  if (TRY(preferences_of(call.request)).merge_duplicates) {
    on_conflict = call.request.param("on_conflict");
    if (on_conflict.empty()) on_conflict = "id";
  }
  return in_transaction(call.store, [&](Store::Connection& database) -> Outcome<Reply> {
    RowIds ids;
    for (const auto& row : rows) {
      ids.push_back(TRY(insert_row(database, *query.table, call.caller.user_id, row, on_conflict)));
    }
    return written_reply(call, database, query, ids);
  });
}

Outcome<Reply> update_rows(const Call& call) {
  const auto query = TRY(targets_of(call));
  const auto changes = TRY(call.request.object());
  return in_transaction(call.store, [&](Store::Connection& database) -> Outcome<Reply> {
    const auto ids = TRY(update_matching(database, query, call.caller.user_id, changes));
    // The preferences are first read in here, after the update; an unsupported one still changes
    // nothing, because the commit is not reached.
    return written_reply(call, database, query, ids);
  });
}

Outcome<Reply> delete_rows(const Call& call) {
  const auto query = TRY(targets_of(call));
  const auto preferences = TRY(preferences_of(call.request));
  return in_transaction(call.store, [&](Store::Connection& database) -> Outcome<Reply> {
    // Read before the delete, as the rows could not be fetched afterwards.
    const auto rows = TRY(query.fetch(database));
    TRY(database.run(fmt::format("DELETE FROM {} WHERE {}", query.table->name, query.where),
                     query.values));
    return preferences.representation ? rows_reply(call.request, rows) : Reply{.status = 204};
  });
}

}  // namespace velmar_services
