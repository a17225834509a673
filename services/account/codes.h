#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/guarded.h"

namespace velmar_services {

/// The one-time codes that wait to be typed in. They are kept in memory only.
class SignInCodes {
 public:
  /// Six random digits, which replace the address's earlier code. None after too many unused ones:
  /// each new code would bring new guesses.
  std::optional<std::string> issue(const std::string& email);
  /// A right code is used up, and so is one that was missed a few times.
  bool redeem(const std::string& email, std::string_view code);

 private:
  struct Pending {
    std::string code;
    base::WallTime expiry;
    int tries_left = 0;
    int issued = 0;
  };

  base::Guarded<std::map<std::string, Pending>> pending_;
};

}  // namespace velmar_services
