/*
 * Takes a picture of the panel by treating the view's snapshot as a bridge command.
 * `take_screenshot` starts the drawing through `send_and_wait`, and the callback wraps the outcome
 * as a `BridgeResult` with the same id, which wakes the waiter. Time limit, cancellation and
 * closing thus work as for page commands.
 */
#include "browser/capture.h"

#include "base/hash.h"
#include "browser/bridge.h"

namespace velmar_desktop::browser::capture {
namespace {

BridgeResult as_answer(const std::string& id, const Result<platform::Snapshot>& snapshot) {
  // `success` stays false and `data` empty, and the missing data is what the caller tests.
  if (!snapshot) return {.id = id, .error = snapshot.error()};
  return {.id = id,
          .success = true,
          .data = Json{{"screenshot", base::base64_encode(snapshot->png)},
                       {"width", snapshot->width},
                       {"height", snapshot->height}}};
}

}  // namespace

// The view draws the picture: one that a page draws of itself lacks its style sheets and images.
Result<Screenshot> take_screenshot(BrowserState& state, const std::stop_token& stop) {
  const auto draw = [&](platform::Panel& view, const std::string& id) -> Result<> {
    // The callback owns its share of the waiters and a copy of the id, so it may run after the
    // wait was given up; its answer is then dropped.
    view.snapshot([pending = state.pending, id](const Result<platform::Snapshot>& snapshot) {
      pending->deliver(as_answer(id, snapshot));
    });
    return {};
  };
  const auto answer = TRY(send_and_wait(state, draw, stop));
  if (!answer.data) return std::unexpected(answer.error.value_or("Screenshot failed"));

  const auto length = [&](std::string_view key) {
    return static_cast<std::uint32_t>(base::get_u64(*answer.data, key).value_or(0));
  };
  return Screenshot{base::string_or(*answer.data, "screenshot"), length("width"), length("height")};
}

}  // namespace velmar_desktop::browser::capture
