#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "services/exchange.h"

namespace velmar_services {

/// The answers whose streams are being relayed. A relay stores its answer when the application
/// has left, which may be after the application has given the answer a text of its own: that text
/// is then the one stored. Kept in memory only.
class LiveAnswers {
 public:
  struct Key {
    std::string user_id;
    std::string message_id;
    auto operator<=>(const Key&) const = default;
  };

  /// The answer counts as relayed until the value is dropped.
  std::shared_ptr<const Key> hold(Key key);
  /// Runs `store` with the text that the application gave meanwhile, if any. No text is given
  /// while it runs.
  Outcome<> store(const Key& key,
                  const std::function<Outcome<>(const std::optional<std::string>&)>& store);
  /// Keeps `text` for the relays that hold the answer and have yet to store it, and runs `write`,
  /// which tells whether it found the answer stored. No relay stores it meanwhile. Whether the
  /// answer is held or was found.
  Outcome<bool> give_text(const Key& key, std::string text,
                          const std::function<Outcome<bool>()>& write);

 private:
  struct Live {
    int holders = 0;
    std::optional<std::string> text;
  };

  base::Guarded<std::map<Key, Live>> live_;
};

}  // namespace velmar_services
