#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <stop_token>

#include <sys/types.h>

#include "services/body_room.h"
#include "services/exchange.h"
#include "services/places.h"
#include "services/tls.h"

namespace velmar_services {

/// What a connection asks of the services about each request.
struct Handlers {
  /// Judges a request by its head, before any of its body is read: the most bytes that its body
  /// may have, or the reply that refuses it.
  std::function<std::expected<std::size_t, Reply>(const Request&)> admit;
  /// Answers a request that was admitted, with its whole body.
  std::function<Reply(const Request&)> answer;
};

/// Serves the connection on `socket` until it ends, or `stop` fires: the handshake with
/// `identity`'s certificate, then one request after another, each body held in `room` until its
/// reply has been written. `place` is told whenever the connection waits for its client, and may
/// end it then. A client that does not speak TLS with the services' certificate gets no further
/// than the handshake, which counts as waiting for the client: it has the time of a request's
/// head. Requests carry `peer`, the account of the program at the other end, when it is known.
void serve_connection(int socket, const TlsIdentity& identity, Places::Place& place, BodyRoom& room,
                      std::optional<uid_t> peer, const Handlers& handlers, std::stop_token stop);

}  // namespace velmar_services
