#include "services/account/codes.h"

#include <fmt/core.h>
#include <sodium.h>

namespace velmar_services {
namespace {

constexpr auto LIFETIME = std::chrono::minutes(10);
constexpr int MAX_TRIES = 5;
constexpr int MAX_UNUSED_CODES = 5;

}  // namespace

std::optional<std::string> SignInCodes::issue(const std::string& email) {
  const auto now = base::wall_now();
  const auto all = pending_.lock();
  std::erase_if(*all, [&](const auto& entry) { return entry.second.expiry <= now; });

  auto& pending = (*all)[email];
  if (pending.issued == MAX_UNUSED_CODES) return std::nullopt;
  pending = {.code = fmt::format("{:06}", randombytes_uniform(1'000'000)),
             .expiry = now + LIFETIME,
             .tries_left = MAX_TRIES,
             .issued = pending.issued + 1};
  return pending.code;
}

bool SignInCodes::redeem(const std::string& email, std::string_view code) {
  const auto all = pending_.lock();
  const auto found = all->find(email);
  if (found == all->end()) return false;

  auto& pending = found->second;
  if (pending.tries_left == 0 || pending.expiry <= base::wall_now()) return false;
  --pending.tries_left;
  if (code != pending.code) return false;
  all->erase(found);
  return true;
}

}  // namespace velmar_services
