#pragma once

#include <memory>

#include "support/scripted_model/reply.h"

namespace support {

struct RecordedRequest {
  Json json() const { return base::parse_json(body).value_or(Json()); }

  std::string method;
  std::string path;
  /// By lower-case name.
  std::map<std::string, std::string> headers;
  std::string body;
};

/// An HTTP server on loopback that replays answers and records requests. "/v1/messages" shares the
/// answers of "/api/chat". A request with no answer left gets status 404.
///
/// While it runs, a script (see `load`) can be posted to "/script", and "/requests" gives the
/// recorded requests.
class ScriptedModel {
 public:
  /// Port 0 picks a free one.
  explicit ScriptedModel(int port = 0);
  ~ScriptedModel();

  /// "http://127.0.0.1:<port>"
  std::string url() const;

  /// Queues an answer of the model.
  void reply(Reply reply);
  /// Queues an answer for any path. A request takes the first one that fits it.
  void on(const std::string& path, Reply reply);
  /// Answers every further request for `path` with this JSON.
  void always(const std::string& path, const Json& body);
  /// Queues {"replies": [Reply...], "paths": {"/api/route": [Reply...]}}. With "reset": true, the
  /// earlier answers and requests are dropped first.
  Result<> load(std::string_view script);

  std::vector<RecordedRequest> requests(std::string_view path = "/api/chat");

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

}  // namespace support
