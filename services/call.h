#pragma once

#include "services/account/codes.h"
#include "services/account/signer.h"
#include "services/backend/live_answers.h"
#include "services/exchange.h"
#include "services/settings.h"
#include "services/store.h"

namespace velmar_services {

/// What all requests share. It outlives every connection.
struct Services {
  const Settings& settings;
  Store& store;
  const Signer& signer;
  SignInCodes& codes;
  LiveAnswers& answers;
};

/// What an endpoint is handed.
struct Call : Services {
  const Request& request;
  /// Empty at an endpoint that is open to all.
  Caller caller;
  /// What follows the route's path, where that ends in "/".
  std::string rest;
};

}  // namespace velmar_services
