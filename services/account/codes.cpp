#include "services/account/codes.h"

#include <algorithm>

#include <fmt/core.h>
#include <sodium.h>

namespace velmar_services {
namespace {

using namespace std::chrono_literals;

constexpr auto LIFETIME = 10min;
/// Each stays valid for its life, so this also bounds the codes sent to an address in that time.
constexpr std::size_t MAX_PENDING = 5;
/// Typing errors: after these, each wrong code doubles the pause, from the first to the longest.
constexpr int FREE_FAILURES = 5;
constexpr auto FIRST_PAUSE = 30s;
constexpr auto LONGEST_PAUSE = std::chrono::seconds(1h);
/// Over the services' life; with every code pending, guessing then wins once in 4,000 times.
constexpr int MAX_FAILURES = 50;
/// Accounts are made at once up to the burst, then one a minute.
constexpr double ACCOUNT_BURST = 30;
constexpr auto ACCOUNT_PERIOD = std::chrono::duration<double>(1min);

bool same_code(const std::string& pending, std::string_view typed) {
  return pending.size() == typed.size() &&
         sodium_memcmp(pending.data(), typed.data(), typed.size()) == 0;
}

std::chrono::seconds pause_after(int recent_failures) {
  const int doublings = std::min(recent_failures - FREE_FAILURES - 1, 16);
  return std::min(std::chrono::seconds(FIRST_PAUSE) * (1 << doublings), LONGEST_PAUSE);
}

}  // namespace

SignInCodes::SignInCodes() : accounts_(Accounts{ACCOUNT_BURST, base::now()}) {}

std::optional<SignInCodes::Wait> SignInCodes::wait_of(const Address& address, Account account,
                                                      base::Instant now) {
  const auto found = address.failures.find(account);
  if (found == address.failures.end()) return std::nullopt;
  const auto& failures = found->second;
  if (failures.all >= MAX_FAILURES) return Wait{};
  if (now < failures.paused_until) {
    return Wait{std::chrono::ceil<std::chrono::seconds>(failures.paused_until - now)};
  }
  return std::nullopt;
}

std::expected<std::optional<std::string>, SignInCodes::Wait> SignInCodes::issue(
    const std::string& email, Account account) {
  const auto now = base::now();
  const auto all = addresses_.lock();
  for (auto& [_, address] : *all) {
    std::erase_if(address.pending, [&](const Pending& pending) { return pending.expiry <= now; });
  }
  std::erase_if(*all, [](const auto& entry) {
    return entry.second.pending.empty() && entry.second.failures.empty();
  });

  auto& address = (*all)[email];
  if (const auto wait = wait_of(address, account, now)) return std::unexpected(*wait);
  if (address.pending.size() == MAX_PENDING) return std::nullopt;
  auto code = fmt::format("{:06}", randombytes_uniform(1'000'000));
  address.pending.push_back({code, now + LIFETIME});
  return code;
}

std::expected<bool, SignInCodes::Wait> SignInCodes::redeem(const std::string& email,
                                                           std::string_view code, Account account) {
  const auto now = base::now();
  const auto all = addresses_.lock();
  const auto found = all->find(email);
  if (found == all->end()) return false;

  auto& address = found->second;
  if (const auto wait = wait_of(address, account, now)) return std::unexpected(*wait);
  std::erase_if(address.pending, [&](const Pending& pending) { return pending.expiry <= now; });
  // Without a code to find, a guess can win nothing, and costs the owner nothing.
  if (address.pending.empty()) return false;
  if (std::ranges::any_of(address.pending,
                          [&](const auto& p) { return same_code(p.code, code); })) {
    address.pending.clear();
    if (const auto found = address.failures.find(account); found != address.failures.end()) {
      found->second.recent = 0;
    }
    return true;
  }
  auto& failures = address.failures[account];
  ++failures.all;
  if (++failures.recent > FREE_FAILURES) failures.paused_until = now + pause_after(failures.recent);
  return false;
}

bool SignInCodes::admit_account() {
  const auto now = base::now();
  const auto accounts = accounts_.lock();
  auto& [places, counted] = *accounts;
  places = std::min(ACCOUNT_BURST, places + (now - counted) / ACCOUNT_PERIOD);
  counted = now;
  if (places < 1) return false;
  places -= 1;
  return true;
}

}  // namespace velmar_services
