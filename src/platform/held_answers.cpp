/*
 * Keeps large answers in a queue by age until they are fetched by path, and drops those that grow
 * too old or take too much room. A running byte count has to follow each addition and removal,
 * since the size limit is judged by it alone.
 */
#include "platform/held_answers.h"

#include <algorithm>

#include "base/hash.h"
#include "base/log.h"

namespace velmar_desktop::platform {
namespace {

constexpr base::Logger LOG("velmar_desktop::platform");

}  // namespace

HeldAnswers::HeldAnswers() : HeldAnswers(Bounds{}) {}

HeldAnswers::HeldAnswers(Bounds bounds) : bounds_(bounds) {}

std::string HeldAnswers::hold(std::string&& answer) {
  const auto now = base::now();
  drop_old(now);
  auto path = "/answers/" + base::uuid_v4();
  bytes_ += answer.size();
  held_.push_back({path, std::move(answer), now});
  // Run again with the new answer counted: under a limit of 10, a second answer of 6 brings 12 and
  // pushes out the first, while a lone answer of 20 stays.
  drop_old(now);
  return path;
}

std::optional<std::string> HeldAnswers::take(std::string_view path) {
  // Comes before the search, so that an answer past its lifetime is not given out.
  drop_old(base::now());
  const auto found =
      std::ranges::find_if(held_, [&](const Held& held) { return held.path == path; });
  if (found == held_.end()) return std::nullopt;
  auto answer = std::move(found->answer);
  bytes_ -= answer.size();
  held_.erase(found);
  return answer;
}

void HeldAnswers::clear() {
  held_.clear();
  bytes_ = 0;
}

void HeldAnswers::drop_old(base::Instant now) {
  // Held in the order of their times, from a clock that never runs back.
  while (!held_.empty() && now - held_.front().since >= bounds_.lifetime) {
    LOG.warn("A large answer to the window was not fetched within {} s and is dropped",
             std::chrono::duration_cast<std::chrono::seconds>(bounds_.lifetime).count());
    drop_front();
  }
  while (held_.size() > 1 && bytes_ > bounds_.total_bytes) {
    LOG.warn("A large answer to the window was not fetched before others took its room");
    drop_front();
  }
}

void HeldAnswers::drop_front() {
  bytes_ -= held_.front().answer.size();
  held_.pop_front();
}

}  // namespace velmar_desktop::platform
