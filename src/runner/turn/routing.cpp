/*
 * Asks the backend two things about a message before the model sees it: which services the user
 * has connected, and how to route the message. Both answers land in the Run for later steps, and
 * the services also go into a cache that other runs share. load_connected_services must come
 * first, since the route request sends run.connected_services. The shared state's lock is let go
 * before each backend request, so a slow answer does not hold up others who need the state. A
 * failed request becomes an empty or default answer, not an error for the caller.
 */
#include "runner/turn/routing.h"

#include <ranges>

#include <fmt/ranges.h>

#include "base/text.h"
#include "runner/context/facts.h"

namespace velmar_desktop::agent::runner {
namespace {

using namespace std::chrono_literals;
using session::TurnSummary;
using tool_state::ConversationToolState;

constexpr std::uint64_t SERVICES_CACHE_SECONDS = 300;
constexpr auto CONNECTIONS_LIMIT = 30s;
constexpr auto ROUTE_LIMIT = 10s;
constexpr std::size_t RECENT_TURNS = 10;
constexpr std::size_t RECENT_SERVICES = 3;

// Returns a copy, because the lock that guards the cache ends with this function.
std::optional<std::vector<std::string>> cached_services(const state::SharedState& shared) {
  const auto state = shared->lock();
  const auto& cache = state->connected_services_cache;
  // An entry 299 seconds old still counts; one 300 seconds old is refused and fetched anew.
  if (!cache || base::seconds_since(cache->second) >= SERVICES_CACHE_SECONDS) return std::nullopt;
  return cache->first;
}

std::vector<std::string> fetch_connected_services(const Run& run) {
  const auto reply = run.client.get("/api/connectors/connections",
                                    {.timeout = CONNECTIONS_LIMIT, .stop = run.stop});
  if (!reply || !reply->ok()) return {};
  const auto answer = reply->json().value_or(Json());
  // The set drops duplicates and sorts: connections to github, gmail and github again give github,
  // gmail. A connection without a toolkit is skipped.
  std::set<std::string> services;
  for (const auto& connection : base::get_array(answer, "connections")) {
    if (const auto toolkit = base::get_string(connection, "toolkit")) services.emplace(*toolkit);
  }
  return std::vector(services.begin(), services.end());
}

// Walks from the back of the list, so services come out in the order met from the last turn on.
// With 12 summaries it reads indexes 11 down to 2.
std::vector<std::string> recently_used_services(const std::vector<TurnSummary>& summaries) {
  std::vector<std::string> services;
  for (const auto& summary : summaries | std::views::reverse | std::views::take(RECENT_TURNS)) {
    for (const auto& tool : summary.tools_used) {
      if (const auto service = connector_service_of(tool)) add_unique(services, *service);
      // Checked after each tool, so the walk can end in the middle of a turn once three services
      // are found.
      if (services.size() == RECENT_SERVICES) return services;
    }
  }
  return services;
}

// Optional fields are left out rather than sent empty: with no previous tier and no turn
// summaries, the body holds just the first five.
Json route_request(const Run& run, const std::optional<std::string>& previous_tier) {
  Json body = {{"message", run.request.message},
               {"conversation_id", run.request.conversation_id},
               {"message_id", run.request.user_message_id},
               {"tool_names", run.tool_names},
               {"connected_services", run.connected_services}};
  if (previous_tier) body["router_context"] = {{"previous_tier", *previous_tier}};
  if (const auto recent = recently_used_services(run.turn_summaries); !recent.empty()) {
    body["recently_used_services"] = recent;
  }
  if (!run.turn_summaries.empty()) {
    body["turn_summaries"] = base::join(
        run.turn_summaries | std::views::transform(&TurnSummary::to_compact_string), "\n");
  }
  return body;
}

// Each failure returns a default-made state. The fallbacks medium and full apply only when the
// backend did answer with JSON but left out that key.
ConversationToolState fetch_route(const Run& run, const Json& body) {
  const auto reply =
      run.client.post("/api/route", body, {.timeout = ROUTE_LIMIT, .stop = run.stop});
  if (!reply) {
    LOG.warn("Route endpoint failed: {}", reply.error().message);
    return {};
  }
  if (!reply->ok()) {
    LOG.warn("Route endpoint returned {}", reply->status_text());
    return {};
  }
  const auto answer = reply->json();
  if (!answer) return {};

  const auto tools = base::get_array(*answer, "connector_tools");
  return {.connector_tools = std::vector(tools.begin(), tools.end()),
          .connector_tool_names = base::get_strings(*answer, "connector_tool_names"),
          .tier = base::string_or(*answer, "model", "medium"),
          .services = base::get_strings(*answer, "services"),
          .output_format = std::optional<std::string>(base::get_string(*answer, "output_format")),
          .context_mode = base::string_or(*answer, "context_mode", "full")};
}

void log_route(Run& run, std::uint64_t duration_ms) {
  const auto& routing = run.routing;
  run.log.debug("[agent] Route: tier={} categories={} connector_tools={}", routing.tier,
                routing.services, routing.connector_tools.size());
  Json record = {{"resolved_tier", routing.tier},
                 {"services", routing.services},
                 {"connector_tool_count", routing.connector_tools.size()},
                 {"connector_tool_names", routing.connector_tool_names},
                 {"duration_ms", duration_ms},
                 {"context_mode", routing.context_mode},
                 {"turn_summaries_count", run.turn_summaries.size()}};
  // The user's own words are added only when the log traces everything; the other fields are
  // recorded either way.
  if (run.log.traces_all()) record["user_message_sent"] = run.request.message;
  run.log.trace("route_result", std::move(record));
}

// Looks up by conversation id, whereas the turn summaries go by session id. The tier is copied
// out, since the iterator may be used only under the lock.
std::optional<std::string> previous_tier_of(const Run& run) {
  const auto state = run.state->lock();
  const auto tier = state->previous_tiers.find(run.request.conversation_id);
  return tier == state->previous_tiers.end() ? std::nullopt : std::optional(tier->second);
}

void describe_conversation(Run& run, const std::optional<std::string>& tier) {
  auto& context = run.router_context;
  // The lock is a temporary that lasts to the end of this statement, so the session is read while
  // it is held.
  context = build_router_context(
      run.state->lock()->session_manager.get_or_create(run.request.session_id));
  // A known tier is worth a context by itself, so an empty object is made when the conversation
  // gave none. With neither, the context stays unset and nothing is traced.
  if (tier) {
    if (!context) context = Json::object();
    (*context)["previous_tier"] = *tier;
  }
  if (context) run.log.trace("router_context", *context);
}

}  // namespace

void load_connected_services(Run& run) {
  const auto cached = cached_services(run.state);
  run.connected_services = cached ? *cached : fetch_connected_services(run);
  if (cached) {
    run.log.debug("[agent] Using cached connected_services");
  } else if (!run.stop.stop_requested()) {  // A request that was cut short has told nothing.
    run.state->lock()->connected_services_cache = {run.connected_services, base::now()};
  }
  if (!run.log.traces_all()) return;
  run.log.trace("connected_services",
                {{"services", run.connected_services}, {"cached", cached.has_value()}});
}

void route_message(Run& run) {
  // Read before remember_tier below, so the request carries the tier from before this message.
  const auto previous_tier = previous_tier_of(run);
  // Must be set before route_request, which sends these summaries and picks the recent services
  // from them.
  run.turn_summaries =
      run.state->lock()->session_manager.get_turn_summaries(run.request.session_id);

  const auto start = base::now();
  run.routing = fetch_route(run, route_request(run, previous_tier));
  log_route(run, base::millis_since(start));

  // An empty tier is not remembered, so it does not replace an earlier one.
  if (!run.routing.tier.empty()) run.remember_tier(run.routing.tier);
  // When the conversation has no tier on record, run.cached_tier stands in, as it is after the
  // step above.
  describe_conversation(run, previous_tier ? previous_tier : run.cached_tier);
}

}  // namespace velmar_desktop::agent::runner
