/*
 * Runs the calls to the login manager and the file manager over a real D-Bus daemon started for
 * each test, so that neither the machine's sleep nor its windows are affected. A call goes from
 * the test's thread over the bus to the server thread, which records it and replies. A pipe stands
 * for each inhibitor: its reading end shows when the holder has let go.
 */
#include "platform/linux/services.h"

#include <future>
#include <mutex>
#include <thread>

#include <gio/gunixfdlist.h>

#include "base/process.h"
#include "platform/linux/toolkit.h"
#include "support/matchers.h"
#include "support/temp_workspace.h"

namespace velmar_desktop::platform::native {
namespace {

using namespace support;

// The order matters: serve() pairs these interfaces by position with its list of services. The
// type "h" is a file descriptor, passed beside the message.
constexpr const char* INTERFACES = R"(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" direction="in"/><arg type="s" direction="in"/>
    </method>
  </interface>
</node>)";

/// A private bus in place of both the system's and the session's, with stand-ins for the login
/// manager and the file manager on it. It records the calls, and keeps the far end of every
/// inhibitor that it hands out.
class Desktop {
 public:
  explicit Desktop(bool grants = true) : grants_(grants), bus_(g_test_dbus_new(G_TEST_DBUS_NONE)) {
    g_test_dbus_up(bus_.get());
    // g_test_dbus_up points only the session's address at the new bus, so the system's is set by
    // hand, before anything connects.
    address_ = g_test_dbus_get_bus_address(bus_.get());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    std::promise<void> ready;
    server_ = std::jthread([this, &ready] { serve(ready); });
    // Waits until both names are on the bus, so a test's first call finds its service. It also
    // keeps the promise, which lives on this stack, alive while the thread uses it.
    ready.get_future().wait();
  }

  ~Desktop() {
    // Queued on the server's own context, so that it runs on that thread inside the running loop.
    // A quit called before g_main_loop_run had begun would be lost.
    g_main_context_invoke(
        context_.get(),
        +[](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_.get());
    // The thread uses the bus, the context and the loop, so it must end before they go.
    server_.join();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    g_test_dbus_down(bus_.get());
  }

  std::vector<std::string> calls() const {
    const std::scoped_lock lock(mutex_);
    return calls_;
  }

  /// Reads the far end of the first inhibitor, which ends once every copy of the near end is
  /// closed.
  Result<std::string> read_hold() {
    // The mutex stays locked during the read, which keeps answer() waiting. Let go of the
    // inhibitor before calling this, or the read does not end.
    const std::scoped_lock lock(mutex_);
    if (holds_.empty()) return std::unexpected("no inhibitor was handed out");
    return holds_[0].read();
  }

 private:
  void serve(std::promise<void>& ready) {
    context_.reset(g_main_context_new());
    // GDBus delivers the calls for an object to the context that is the thread's default when the
    // object is registered, so this comes first.
    g_main_context_push_thread_default(context_.get());
    loop_.reset(g_main_loop_new(context_.get(), FALSE));
    Error error;
    const Object<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    // An ASSERT would return from here without setting the promise, and the constructor would wait
    // forever.
    EXPECT_TRUE(connection) << error.message();
    const base::Owned<GDBusNodeInfo, g_dbus_node_info_unref> node(
        g_dbus_node_info_new_for_xml(INTERFACES, nullptr));
    static const GDBusInterfaceVTable VTABLE = {.method_call = answer};
    const std::pair<const char*, const char*> services[] = {
        {"org.freedesktop.login1", "/org/freedesktop/login1"},
        {"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1"}};
    for (std::size_t i = 0; i < std::size(services); ++i) {
      const auto [name, path] = services[i];
      // The object is registered before its name is requested, so whoever finds the name finds the
      // object too.
      g_dbus_connection_register_object(connection.get(), path, node->interfaces[i], &VTABLE, this,
                                        nullptr, nullptr);
      const Variant owned(g_dbus_connection_call_sync(
          connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name, 0U), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr));
      EXPECT_TRUE(owned) << name;
    }
    // A call that arrives before the loop runs waits in the context and is answered then.
    ready.set_value();
    g_main_loop_run(loop_.get());
    g_main_context_pop_thread_default(context_.get());
  }

  static void answer(GDBusConnection*, const char*, const char*, const char*, const char* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    static_cast<Desktop*>(self)->answer(method, parameters, invocation);
  }

  void answer(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::scoped_lock lock(mutex_);
    const Text arguments(g_variant_print(parameters, FALSE));
    // Printed without type annotations, as the tests compare it: the method's name, a space and
    // the tuple of arguments.
    calls_.push_back(fmt::format("{} {}", method, arguments.get()));
    if (method == "ShowItems") return g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!grants_) {
      return g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.AccessDenied", "Not for you");
    }
    auto pipe = base::Pipe::create().value();
    const Object<GUnixFDList> handed(g_unix_fd_list_new());
    // The list takes a duplicate of the descriptor. The pipe's own writer closes on return and the
    // duplicate goes with the list, so in the end the caller alone holds the near end.
    g_unix_fd_list_append(handed.get(), pipe.writer.descriptor(), nullptr);
    holds_.push_back(std::move(pipe.reader));
    // The 0 is the descriptor's index in the list, not its number.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0),
                                                            handed.get());
  }

  const bool grants_;
  base::Owned<GTestDBus, g_object_unref> bus_;
  std::string address_;
  base::Owned<GMainContext, g_main_context_unref> context_;
  base::Owned<GMainLoop, g_main_loop_unref> loop_;
  // Guards calls_ and holds_, which the server thread fills and the test's thread reads.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<base::File> holds_;
  // Declared last, so that it is destroyed before the members its thread uses.
  std::jthread server_;
};

TEST(LoginManager, GrantsAnIdleInhibitorThatEndsWhenClosed) {
  Desktop desktop;
  auto hold = inhibit_sleep("VelMar relay must stay active for mobile");
  ASSERT_TRUE(hold) << hold.error();
  EXPECT_THAT(desktop.calls(),
              testing::ElementsAre("Inhibit ('idle', 'VelMar', 'VelMar relay must stay active for "
                                   "mobile', 'block')"));
  // Replacing the value by an error destroys the file in it, which closes the descriptor.
  hold = std::unexpected(0);
  EXPECT_THAT(desktop.read_hold(), Yields(""));
}

TEST(LoginManager, ARefusalIsAFailureWithACode) {
  Desktop desktop(/*grants=*/false);
  const auto hold = inhibit_sleep("reason");
  ASSERT_FALSE(hold);
  EXPECT_NE(hold.error(), 0);
}

TEST(FileManager, IsAskedToSelectTheItemByItsAddress) {
  const TempWorkspace ws;
  // The leading dash would pass for an option on a command line, and the space must become %20 in
  // the address.
  const auto file = ws.write("-n report.txt", "");
  Desktop desktop;
  ASSERT_THAT(reveal_item(file), Succeeds());
  const Text uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  EXPECT_THAT(desktop.calls(),
              testing::ElementsAre(fmt::format("ShowItems (['{}'], '')", uri.get())));
}

}  // namespace
}  // namespace velmar_desktop::platform::native
