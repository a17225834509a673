#pragma once

#include <webkit2/webkit2.h>

#include "platform/held_answers.h"
#include "platform/linux/toolkit.h"
#include "platform/shell.h"

namespace velmar_desktop::platform::native {

/// The path of `uri`, percent-decoded, when `uri` belongs to `origin`.
std::optional<std::string> path_within(std::string_view origin, const char* uri);

/// Carries a web view's requests and commands to its host, and answers and events back.
/// resources/scripts/window_bridge.js is its other end. For the main thread only.
class PageBridge {
 public:
  /// The view must have a context and a content manager that no other view shares.
  PageBridge(WebKitWebView* view, const WindowOptions& options, PageHost& host);

  const std::string& origin() const { return origin_; }
  void emit(const std::string& event, const std::string& payload_json);

 private:
  void register_scheme(const std::string& scheme);
  void inject_script(const std::string& deployment_json);
  void serve(WebKitURISchemeRequest* request);
  void receive(JSCValue* message, WebKitScriptMessageReply* reply);
  /// The answer itself or, when it is large, the address from which it can be fetched once.
  std::string deliverable(std::string answer_json);

  WebKitWebView* view_;
  PageHost& host_;
  std::string origin_;
  /// Every frame can post to a message handler, sandboxed ones too; only the top one knows this.
  std::string secret_;
  HeldAnswers large_answers_;
};

}  // namespace velmar_desktop::platform::native
