#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/clock.h"
#include "base/guarded.h"

namespace velmar_services {

/// The one-time codes that wait to be typed in, and the bounds on asking for them, on guessing
/// them and on making accounts. They are kept in memory only.
///
/// Anyone on the machine may ask for a code for any address, so a new code never cancels an
/// earlier one: a few stay valid side by side, each for its short life. Wrong codes are counted
/// for the address and the account that typed them over the services' life, with a growing pause
/// after the first few, so that another account's guesses never keep the owner out. Callers whose
/// account is not known share one count.
class SignInCodes {
 public:
  /// The account of the program that asks; none where it is not known.
  using Account = std::optional<uid_t>;

  /// How long the address must wait; none when it has had all its wrong codes.
  struct Wait {
    std::optional<std::chrono::seconds> left;
  };

  SignInCodes();

  /// Six random digits to send. None while as many codes wait as may: those sent stay valid.
  std::expected<std::optional<std::string>, Wait> issue(const std::string& email,
                                                        Account account = {});
  /// Whether `code` is one of the address's waiting codes, which are then all used up.
  std::expected<bool, Wait> redeem(const std::string& email, std::string_view code,
                                   Account account = {});
  /// Whether one more account may be made now. True uses up a place.
  bool admit_account();

 private:
  struct Pending {
    std::string code;
    base::Instant expiry;
  };
  /// One account's wrong codes for one address.
  struct Failures {
    /// Since the services started, and since the account's last right one.
    int all = 0;
    int recent = 0;
    base::Instant paused_until;
  };
  struct Address {
    std::vector<Pending> pending;
    std::map<Account, Failures> failures;
  };
  struct Accounts {
    double places;
    base::Instant counted;
  };

  static std::optional<Wait> wait_of(const Address& address, Account account, base::Instant now);

  base::Guarded<std::map<std::string, Address>> addresses_;
  base::Guarded<Accounts> accounts_;
};

}  // namespace velmar_services
