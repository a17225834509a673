#include <array>
#include <csignal>

#include <netdb.h>

#include "base/http.h"
#include "base/queue.h"

namespace base::http {
namespace {

/// The C library cannot abandon a lookup, so it shares this with a caller who may leave early.
struct Lookup {
  ~Lookup() {
    if (request.ar_result != nullptr) freeaddrinfo(request.ar_result);
  }

  std::string host;
  addrinfo hints{.ai_socktype = SOCK_STREAM};
  gaicb request{.ar_name = host.c_str(), .ar_request = &hints};
  Queue<int> status;
};

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer cannot see the threads that getaddrinfo_a starts, and crashes in their first
// allocation. Its builds look up on the caller's thread, which then cannot leave early.
void start(const std::shared_ptr<Lookup>& lookup) {
  lookup->status.push(
      getaddrinfo(lookup->host.c_str(), nullptr, &lookup->hints, &lookup->request.ar_result));
}
#else
void start(const std::shared_ptr<Lookup>& lookup) {
  using Share = std::shared_ptr<Lookup>;
  auto* share = new Share(lookup);
  sigevent done{.sigev_value = {.sival_ptr = share}, .sigev_notify = SIGEV_THREAD};
  done.sigev_notify_function = [](sigval value) {
    const std::unique_ptr<Share> held(static_cast<Share*>(value.sival_ptr));
    (*held)->status.push(gai_error(&(*held)->request));
  };
  auto* request = &lookup->request;
  // The library notifies even when it could not start, and so always releases its share.
  if (const int error = getaddrinfo_a(GAI_NOWAIT, &request, 1, &done)) lookup->status.push(error);
}
#endif

Addresses addresses_of(const addrinfo* list) {
  Addresses addresses;
  for (; list != nullptr; list = list->ai_next) {
    std::array<char, NI_MAXHOST> text{};
    if (getnameinfo(list->ai_addr, list->ai_addrlen, text.data(), text.size(), nullptr, 0,
                    NI_NUMERICHOST) == 0) {
      const std::string_view address = text.data();
      addresses.emplace_back(address.substr(0, address.find('%')));  // without its zone
    }
  }
  return addresses;
}

}  // namespace

Outcome<Addresses> resolve(const std::string& host, Duration timeout, std::stop_token stop) {
  const std::shared_ptr<Lookup> lookup(new Lookup{.host = host});
  start(lookup);
  const auto status = lookup->status.pop_for(timeout, stop);
  if (stop.stop_requested()) return std::unexpected(Error{Error::Kind::Cancelled, CANCELLED});
  if (!status) return std::unexpected(Error{Error::Kind::Timeout, "operation timed out"});
  if (*status != 0) {
    return std::unexpected(
        Error{Error::Kind::Transport,
              fmt::format("Could not resolve host {}: {}", host, gai_strerror(*status))});
  }
  return addresses_of(lookup->request.ar_result);
}

}  // namespace base::http
