/*
 * Counts the relays of each answer and keeps any text given meanwhile, with the callbacks of store
 * and give_text run under one lock so that neither can slip between the other's steps.
 */
#include "services/backend/live_answers.h"

namespace velmar_services {

std::shared_ptr<const LiveAnswers::Key> LiveAnswers::hold(Key key) {
  ++(*live_.lock())[key].holders;
  return {new Key(std::move(key)), [this](const Key* held) {
            {
              auto live = live_.lock();
              const auto found = live->find(*held);
              // With two holders the first release leaves the entry and its text; the second
              // erases both.
              if (--found->second.holders == 0) live->erase(found);
            }
            delete held;
          }};
}

Outcome<> LiveAnswers::store(
    const Key& key, const std::function<Outcome<>(const std::optional<std::string>&)>& store) {
  const auto live = live_.lock();
  const auto found = live->find(key);
  return store(found == live->end() ? std::nullopt : found->second.text);
}

Outcome<bool> LiveAnswers::give_text(const Key& key, std::string text,
                                     const std::function<Outcome<bool>()>& write) {
  const auto live = live_.lock();
  const auto found = live->find(key);
  const bool held = found != live->end();
  if (held) found->second.text = std::move(text);
  // The write runs even for a held answer, and its failure leaves the new text in place for the
  // relay.
  return TRY(write()) || held;
}

}  // namespace velmar_services
