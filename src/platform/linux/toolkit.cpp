/*
 * Queues work for the main loop and decodes PNG bytes into images.
 */
#include "platform/linux/toolkit.h"

#include "base/tasks.h"

namespace velmar_desktop::platform::native {

void post(std::move_only_function<void()> work) {
  using Work = decltype(work);
  // An exception must not unwind through GLib's C code, so it is caught and logged here.
  // G_SOURCE_REMOVE makes the work run once.
  const auto run = +[](gpointer held) -> gboolean {
    const auto ran = base::catch_exceptions([&] { (*static_cast<Work*>(held))(); });
    if (!ran) LOG.error("Work on the main thread failed: {}", ran.error());
    return G_SOURCE_REMOVE;
  };
  // GLib deletes the work when the source is removed, whether or not it has run.
  g_idle_add_full(
      G_PRIORITY_DEFAULT, run, new Work(std::move(work)),
      +[](gpointer held) { delete static_cast<Work*>(held); });
}

Result<Object<GdkPixbuf>> load_png(std::string_view bytes) {
  // The stream borrows the bytes, which is enough because decoding finishes before this function
  // returns.
  const Object<GInputStream> stream(
      g_memory_input_stream_new_from_data(bytes.data(), std::ssize(bytes), nullptr));
  Error error;
  Object<GdkPixbuf> image(gdk_pixbuf_new_from_stream(stream.get(), nullptr, error.out()));
  if (!image) return std::unexpected(error.message());
  return image;
}

}  // namespace velmar_desktop::platform::native
