/// The peer of the launch benchmark: a window whose page sends one message, which is then logged.

#include <cstdio>

#include <webkit2/webkit2.h>

int main() {
  gtk_init(nullptr, nullptr);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  auto* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(
      content, "script-message-received", +[] { std::fputs("Page loaded\n", stderr); }, nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "peer");
  webkit_web_view_load_html(view, "<script>webkit.messageHandlers.peer.postMessage(1)</script>",
                            nullptr);

  auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  gtk_main();
}
