#pragma once

#include "base/files.h"
#include "services/exchange.h"

namespace velmar_services {

/// HTTP on loopback, with a thread for each connection, so that no stream holds up another request.
/// A thread that has served its connection waits a while for the next.
class Server {
 public:
  using Handler = std::function<Reply(const Request&)>;

  /// Port 0 picks a free one.
  static Result<Server> listen(std::uint16_t port);

  /// "http://127.0.0.1:<port>"
  const std::string& url() const { return url_; }
  /// Serves until `stop` fires, then ends all connections and waits for their handlers.
  void run(const Handler& handler, std::stop_token stop) const;

 private:
  Server(base::File socket, std::string url) : socket_(std::move(socket)), url_(std::move(url)) {}

  base::File socket_;
  std::string url_;
};

}  // namespace velmar_services
