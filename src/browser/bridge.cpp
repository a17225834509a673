/*
 * Matches commands sent to the panel with answers that arrive later on another path.
 * `send_and_wait` registers a `Waiter` under a fresh id, starts the command, and sleeps on the
 * waiter's queue. `take_in` and `deliver` find the waiter by that id and push the answer;
 * `fail_all` pushes an error to everyone instead. The map holds bare pointers, so registering,
 * removing and pushing all happen under its lock.
 */
#include "browser/bridge.h"

#include "base/hash.h"

namespace velmar_desktop::browser {
namespace {

constexpr std::chrono::seconds COMMAND_LIMIT(15);
/// How often a wait looks at the clock.
constexpr std::chrono::milliseconds POLL(50);

}  // namespace

Result<BridgeResult> BridgeResult::decode(const OrderedJson& value) {
  const auto record =
      TRY(base::Record::open(value, "BridgeResult", {"id", "success", "data", "error"}));
  BridgeResult result;
  TRY(record.read("id", result.id));
  TRY(record.read("success", result.success));
  TRY(record.read("data", result.data));
  TRY(record.read("error", result.error));
  return result;
}

// The deadline runs from here, so the time spent on sending counts too. The map keeps `this`, so a
// waiter must stay where it was built.
Waiters::Waiter::Waiter(Waiters& waiters)
    : waiters_(waiters), id_(base::uuid_v4()), deadline_(base::now() + COMMAND_LIMIT) {
  waiters_.by_id_.lock()->emplace(id_, this);
}

Waiters::Waiter::~Waiter() {
  // Taking the lock makes this wait for a push in progress, so `deliver` never holds a pointer to
  // a dead waiter. The id may be gone already, which does no harm.
  waiters_.by_id_.lock()->erase(id_);
}

Result<BridgeResult> Waiters::Waiter::wait(const std::stop_token& stop) {
  while (base::now() < deadline_) {
    // The queue is asked before the stop token, so an answer that is already there wins over a
    // cancellation.
    if (auto outcome = outcome_.pop_for(POLL, stop)) return std::move(*outcome);
    if (stop.stop_requested()) return std::unexpected(CANCELLED);
  }
  return fail("Bridge command timed out after {} seconds", COMMAND_LIMIT.count());
}

void Waiters::deliver(BridgeResult answer) {
  const auto waiting = by_id_.lock();
  // Extracting the entry lets one answer through per command; a second with the same id finds
  // nothing.
  if (const auto entry = waiting->extract(answer.id)) {
    entry.mapped()->outcome_.push(std::move(answer));
  }
}

void Waiters::take_in(std::string_view message) {
  if (auto answer = base::decode_text<BridgeResult>(message)) deliver(std::move(*answer));
}

void Waiters::fail_all(const std::string& reason) {
  const auto waiting = by_id_.lock();
  for (const auto& [id, waiter] : *waiting) waiter->outcome_.push(std::unexpected(reason));
  waiting->clear();
}

Result<BridgeResult> send_and_wait(
    BrowserState& state,
    const std::function<Result<>(platform::Panel&, const std::string& id)>& send,
    const std::stop_token& stop) {
  if (stop.stop_requested()) return std::unexpected(CANCELLED);
  // Declared outside the block so that it outlives the panel's lock, which must be free during the
  // wait or nobody could close the panel.
  std::optional<Waiters::Waiter> waiter;
  {
    const auto view = state.webview.lock();
    if (!*view) return std::unexpected(NOT_OPEN);
    // The waiter is registered before `send` runs, so even an immediate answer finds it. Both
    // happen under the panel's lock: a closing panel either fails this command or has left no view
    // to send to. If sending fails, the waiter removes itself.
    TRY(send(**view, waiter.emplace(*state.pending).id()));
  }
  return waiter->wait(stop);
}

Result<BridgeResult> execute_bridge_command(BrowserState& state, std::string_view command,
                                            const Json& args, const std::stop_token& stop) {
  const auto dispatch = [&](platform::Panel& view, const std::string& id) {
    // The evaluation only starts the command; the answer comes back as a message with this id.
    return with_context(view.evaluate(fmt::format("window.__velmar_dispatch('{}', {}, '{}')",
                                                  command, base::dump(args), id)),
                        "Eval failed");
  };
  return send_and_wait(state, dispatch, stop);
}

}  // namespace velmar_desktop::browser
