#pragma once

/// Commands for the page in the panel, which resources/scripts/browser_page.js answers.

#include <functional>
#include <map>

#include "base/queue.h"
#include "base/record.h"
#include "browser/browser.h"

namespace velmar_desktop::browser {

/// An answer. It comes from a foreign page, so `data` may have any shape.
struct BridgeResult {
  static Result<BridgeResult> decode(const OrderedJson& value);

  std::string id;
  bool success = false;
  std::optional<Json> data;
  std::optional<std::string> error;
};

/// The commands that wait for an answer, by their ids. Nothing waits while it holds their lock.
class Waiters {
 public:
  /// One command's place, for as long as this lives.
  class Waiter {
   public:
    explicit Waiter(Waiters& waiters);
    ~Waiter();

    const std::string& id() const { return id_; }
    Result<BridgeResult> wait(const std::stop_token& stop);

   private:
    friend Waiters;

    Waiters& waiters_;
    std::string id_;
    base::Instant deadline_;
    base::Queue<Result<BridgeResult>> outcome_;
  };

  /// An answer that nobody waits for is dropped, and so is a message that is no answer.
  void deliver(BridgeResult answer);
  void take_in(std::string_view message);
  void fail_all(const std::string& reason);

 private:
  base::Guarded<std::map<std::string, Waiter*>> by_id_;
};

/// Has `send` start a command in the open panel, and waits up to 15 s for the answer with its id.
Result<BridgeResult> send_and_wait(
    BrowserState& state,
    const std::function<Result<>(platform::Panel&, const std::string& id)>& send,
    const std::stop_token& stop);

/// The page's answer, whatever its `success`. `command` must be one of the script's fixed names.
Result<BridgeResult> execute_bridge_command(BrowserState& state, std::string_view command,
                                            const Json& args, const std::stop_token& stop);

}  // namespace velmar_desktop::browser
