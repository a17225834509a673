/*
 * Serves the application's page over a custom URI scheme and carries out the commands that the
 * page sends as script messages. The constructor sets up the scheme, the injected script and the
 * message handler, all tied together by one origin and one secret. A command enters through
 * `receive`, goes to the host, and its answer is posted to the main thread before the reply is
 * completed. An answer over the size limit is held back: the page gets an address instead, which
 * `serve` resolves when the page fetches it. Events travel the other way through `emit` and expect
 * no reply.
 */
#include "platform/linux/page_bridge.h"

#include "base/hash.h"
#include "base/json.h"
#include "base/text.h"
#include "embedded/scripts/window_bridge.js.h"

namespace velmar_desktop::platform::native {
namespace {

// WebKit exposes the handler to scripts as `window.webkit.messageHandlers.velmar`, so a change
// here has to be matched by whatever posts to it.
constexpr const char* HANDLER_NAME = "velmar";
constexpr std::size_t SECRET_BYTES = 32;
/// A reply is copied several times on its way; a fetch is not.
constexpr std::size_t MAX_REPLY_BYTES = 1 << 20;

using Reply = base::Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref>;

// An index past the end reads as undefined, which is not a string, so a missing element gives the
// same empty text as a number or an object. Callers cannot tell absent from empty.
std::string string_at(JSCValue* array, guint index) {
  const Object<JSCValue> element(jsc_value_object_get_property_at_index(array, index));
  if (!jsc_value_is_string(element.get())) return "";
  return Text(jsc_value_to_string(element.get())).get();
}

// The text moves to the heap so that GLib can borrow its bytes without a copy. The stream takes
// its own reference to them, and the string is deleted when the last reference goes, which may be
// long after this function returns.
Object<GInputStream> stream_of(std::string text) {
  auto* held = new std::string(std::move(text));
  const base::Owned<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
      held->data(), held->size(), +[](gpointer data) { delete static_cast<std::string*>(data); },
      held));
  return Object<GInputStream>(g_memory_input_stream_new_from_bytes(bytes.get()));
}

void finish(WebKitURISchemeRequest* request, PageResponse page) {
  // Read before the next statement moves the body away; afterwards the size would be lost.
  const auto size = std::ssize(page.body);
  const Object<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream_of(std::move(page.body)).get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());

  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
  // A reader of the body can tell one that was cut short.
  soup_message_headers_set_content_length(headers, size);
  if (!page.policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", page.policy.c_str());
  }
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

/// Asked for after a large answer's address, it comes as the bytes that its list of numbers names.
constexpr std::string_view AS_BYTES = "?bytes";

/// The bytes of an answer that is a list of numbers from 0 to 255, as the core writes them: a
/// fourth of its size, and nothing for the page to parse. Nothing for any other answer.
std::optional<std::string> listed_bytes(std::string_view answer_json) {
  if (!answer_json.starts_with('[') || !answer_json.ends_with(']')) return std::nullopt;
  std::string bytes;
  // Each number needs at least a digit and a comma or bracket, so half the length is enough:
  // "[1,2,3]" has 7 characters, reserves 3 and yields 3 bytes.
  bytes.reserve(answer_json.size() / 2);
  const auto list = answer_json.substr(1, answer_json.size() - 2);
  if (list.empty()) return bytes;
  // -1 means that no digit has been seen since the last comma. For "[7,255]" the comma stores 7
  // and resets this, then it grows through 2 and 25 to 255, which is stored after the loop.
  int value = -1;
  for (const char code : list) {
    if (code >= '0' && code <= '9') {
      value = (value < 0 ? 0 : value * 10) + (code - '0');
      // Checked after each digit, so the value never gets beyond 2559 and cannot overflow, however
      // long the number is.
      if (value > UINT8_MAX) return std::nullopt;
    } else if (code == ',' && value >= 0) {
      bytes.push_back(static_cast<char>(value));
      value = -1;
    } else {
      return std::nullopt;
    }
  }
  // Catches a trailing comma, as in "[7,]". An empty item in the middle, a space or a sign has
  // already failed in the loop.
  if (value < 0) return std::nullopt;
  bytes.push_back(static_cast<char>(value));
  return bytes;
}

}  // namespace

std::optional<std::string> path_within(std::string_view origin, const char* uri) {
  const auto rest = base::strip_prefix(uri != nullptr ? uri : "", origin);
  if (!rest || !rest->starts_with('/')) return std::nullopt;
  const std::string path(rest->substr(0, rest->find_first_of("?#")));
  // Null for a malformed escape, in which case the path is used as written. Decoding can also
  // yield bytes that are not UTF-8, hence the repair below.
  const Text decoded(g_uri_unescape_string(path.c_str(), nullptr));
  return base::to_valid_utf8(decoded ? decoded.get() : path);
}

PageBridge::PageBridge(WebKitWebView* view, const WindowOptions& options, PageHost& host)
    : view_(view),
      host_(host),
      origin_(options.scheme + "://localhost"),
      secret_(base::to_hex(base::random_bytes(SECRET_BYTES))) {
  register_scheme(options.scheme);
  inject_script(options.deployment_json);

  auto* content = webkit_web_view_get_user_content_manager(view_);
  // Connected before the handler is registered, so that no message can arrive unheard. TRUE tells
  // WebKit that the reply is taken care of, even if it comes later.
  connect(content, "script-message-with-reply-received",
          [this](JSCValue* message, WebKitScriptMessageReply* reply) -> gboolean {
            receive(message, reply);
            return TRUE;
          });
  webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER_NAME,
                                                                         nullptr);
  connect(view_, "load-changed", [this](WebKitLoadEvent event) {
    // Once a new document is committed, the one that was given these addresses is gone and would
    // never fetch them.
    if (event == WEBKIT_LOAD_COMMITTED) large_answers_.clear();
  });
}

// Event and payload are passed as arguments rather than written into the source, so they need no
// escaping. The payload arrives as JSON text. If the page has no `velmarHost` yet, the event is
// dropped silently.
void PageBridge::emit(const std::string& event, const std::string& payload_json) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "event", "s", event.c_str());
  g_variant_dict_insert(&arguments, "payload", "s", base::to_valid_utf8(payload_json).c_str());
  const Variant held(g_variant_ref_sink(g_variant_dict_end(&arguments)));
  webkit_web_view_call_async_javascript_function(
      view_, "globalThis.velmarHost?.deliver(event, payload)", -1, held.get(), nullptr, nullptr,
      nullptr, nullptr, nullptr);
}

// The context keeps a plain pointer to this object, so the bridge must stay at its address for as
// long as requests can come in.
void PageBridge::register_scheme(const std::string& scheme) {
  auto* context = webkit_web_view_get_context(view_);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<PageBridge*>(self)->serve(request);
      },
      this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// Runs before the page's own scripts. The top-frame setting and the address pattern together
// decide which documents receive the secret, so widening either one widens that circle.
void PageBridge::inject_script(const std::string& deployment_json) {
  const auto source = base::fill_template(embedded::scripts_window_bridge_js,
                                          {{"secret", secret_}, {"deployment", deployment_json}});
  const auto pages = origin_ + "/*";
  const char* allowed[] = {pages.c_str(), nullptr};
  const base::Owned<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr));
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_),
                                         script.get());
}

// Held answers are looked up before the host is asked. Taking one removes it, so a second request
// for the same address goes to the host. The path has lost its query, which is why the suffix is
// read from the full address. A list that is not made of bytes falls back to JSON.
void PageBridge::serve(WebKitURISchemeRequest* request) {
  const auto path = path_within(origin_, webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    const base::Owned<GError, g_error_free> error(
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, "Unknown host"));
    return webkit_uri_scheme_request_finish_error(request, error.get());
  }
  if (auto answer = large_answers_.take(*path)) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    if (uri.ends_with(AS_BYTES)) {
      if (auto bytes = listed_bytes(*answer)) {
        return finish(request, {std::move(*bytes), "application/octet-stream"});
      }
    }
    return finish(request, {std::move(*answer), "application/json"});
  }
  finish(request, host_.serve(*path));
}

// A message is an array of three strings: the secret, then the two texts that the host's `invoke`
// receives. Those two are not checked here; anything that is not a string reaches the host as
// empty text.
void PageBridge::receive(JSCValue* message, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_array(message) || string_at(message, 0) != secret_) {
    return webkit_script_message_reply_return_error_message(reply, "Not allowed");
  }
  // Both are released on the main thread, with the work that uses them.
  auto send = [this, reply = Reply(webkit_script_message_reply_ref(reply)),
               context = Object<JSCContext>(g_object_ref(jsc_value_get_context(message)))](
                  Result<std::string> answer) {
    if (!answer) {
      return webkit_script_message_reply_return_error_message(
          reply.get(), base::to_valid_utf8(answer.error()).c_str());
    }
    const Object<JSCValue> value(
        jsc_value_new_string(context.get(), deliverable(std::move(*answer)).c_str()));
    webkit_script_message_reply_return_value(reply.get(), value.get());
  };
  // The host's callback does nothing but post, so it may be called from another thread. Completing
  // the reply, and storing a large answer on the way, then happens on the main thread.
  host_.invoke(string_at(message, 1), string_at(message, 2),
               [send = std::move(send)](Result<std::string> answer) mutable {
                 post([send = std::move(send), answer = std::move(answer)]() mutable {
                   send(std::move(answer));
                 });
               });
}

// An answer of exactly 1048576 bytes still goes directly; one byte more and it is held.
std::string PageBridge::deliverable(std::string answer_json) {
  if (answer_json.size() <= MAX_REPLY_BYTES) return answer_json;
  return large_answers_.hold(std::move(answer_json));
}

}  // namespace velmar_desktop::platform::native
