#pragma once

/// GLib's ownership, errors, signals and main loop, in C++ terms.

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "base/log.h"
#include "base/result.h"
#include "base/scope.h"

namespace velmar_desktop::platform::native {

inline constexpr base::Logger LOG("velmar_desktop::platform");

template <class T>
using Object = base::Owned<T, g_object_unref>;
using Text = base::Owned<char, g_free>;
using Variant = base::Owned<GVariant, g_variant_unref>;

/// Receives the `GError` of one call.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() { g_clear_error(&error_); }

  GError** out() { return &error_; }
  int code() const { return error_ != nullptr ? error_->code : 0; }
  std::string message() const { return error_ != nullptr ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
};

namespace detail {

template <class R, class... Args>
void connect(gpointer object, const char* signal, std::function<R(Args...)> handler) {
  using Handler = decltype(handler);
  const auto call = +[](gpointer, Args... args, gpointer held) -> R {
    return (*static_cast<Handler*>(held))(args...);
  };
  const auto release = +[](gpointer held, GClosure*) { delete static_cast<Handler*>(held); };
  g_signal_connect_data(object, signal, G_CALLBACK(call), new Handler(std::move(handler)), release,
                        GConnectFlags());
}

}  // namespace detail

/// `handler` takes all the signal's arguments but the object, and lives as long as the object.
template <class Handler>
void connect(gpointer object, const char* signal, Handler handler) {
  detail::connect(object, signal, std::function(std::move(handler)));
}

/// Runs `work` on the main thread, in the order of the calls. Any thread may call it. What is
/// posted after the event loop has ended never runs.
void post(std::move_only_function<void()> work);

Result<Object<GdkPixbuf>> load_png(std::string_view bytes);

}  // namespace velmar_desktop::platform::native
