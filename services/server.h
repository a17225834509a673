#pragma once

#include "base/files.h"
#include "services/connection.h"
#include "services/tls.h"

namespace velmar_services {

/// HTTPS on loopback, with a thread for each connection, so that no stream holds up another
/// request. A thread that has served its connection waits a while for the next.
///
/// Only the programs of the account that runs the server are served: a connection from another
/// account, as the kernel's table of sockets tells, is closed before its handshake. Where the
/// table cannot tell, the bounds on heads, bodies and connections hold all the same.
class Server {
 public:
  /// Port 0 picks a free one. Connections are served with `identity`'s certificate.
  static Result<Server> listen(std::uint16_t port, TlsIdentity identity);

  /// "https://127.0.0.1:<port>"
  const std::string& url() const { return url_; }
  /// Serves until `stop` fires, then ends all connections and waits for their handlers.
  void run(const Handlers& handlers, std::stop_token stop) const;

 private:
  Server(base::File socket, std::string url, TlsIdentity identity)
      : socket_(std::move(socket)), url_(std::move(url)), identity_(std::move(identity)) {}

  base::File socket_;
  std::string url_;
  TlsIdentity identity_;
};

}  // namespace velmar_services
