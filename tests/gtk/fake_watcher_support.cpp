/*
 * Runs a fake StatusNotifierWatcher on a bus connection of its own, served by a GLib main loop on
 * a private thread, and lets a test act as the panel toward the items that register with it. The
 * constructor starts serve() and blocks until serve has set ready_, throwing if the watcher's
 * well-known name was not obtained. Registrations append bus names to items_ under mutex_ and wake
 * changed_, which wait_for_item waits on. The item and menu calls run synchronously on the
 * caller's thread over the same connection. The destructor quits the loop from the watcher's own
 * context and joins the thread, which then unregisters, closes and frees everything.
 */
#include "fake_watcher_support.hpp"

#include <stdexcept>

namespace velmora::testing {

namespace {

// Introspection for the single interface registered below; the method handler acts only on
// RegisterStatusNotifierItem and answers every other call with an empty reply.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// Takes ownership of the error and frees it, so callers must not touch it afterwards; a null error
// gives "unknown error".
std::string error_text(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) {
    g_error_free(error);
  }
  return text;
}

}  // namespace

FakeWatcher::FakeWatcher() {
  thread_ = std::thread([this] { serve(); });
  std::unique_lock hold(mutex_);
  // Waits on ready_ rather than connection_, because serve sets ready_ on failure too while
  // connection_ stays null.
  changed_.wait(hold, [this] { return ready_; });
  if (connection_ == nullptr) {
    throw std::runtime_error("the fake watcher could not own its name");
  }
}

FakeWatcher::~FakeWatcher() {
  // The quit is queued on the watcher's context, so it runs in the serving thread; if the name was
  // never owned the loop never ran and serve has already returned, so the join does not block.
  if (loop_ != nullptr) {
    g_main_context_invoke(
        context_,
        +[](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }
  thread_.join();
}

void FakeWatcher::serve() {
  context_ = g_main_context_new();
  // GDBus dispatches a registered object's calls in the thread-default context current at
  // registration, so this push must come before register_object.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // A private connection that still says Hello to the bus, so the watcher gets its own unique name
  // rather than sharing one with anything else in the process.
  GDBusConnection* connection =
      address == nullptr
          ? nullptr
          : g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
  g_free(address);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  // Static, so it outlives the registration; the watcher reaches the handlers through the
  // user-data pointer, not a capture.
  static const GDBusInterfaceVTable kVTable = {
      +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        if (std::string_view(method) == "RegisterStatusNotifierItem") {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          // An object path stands for the sender's own name.
          std::string name = service[0] == '/' ? sender : service;
          std::lock_guard hold(self->mutex_);
          self->items_.push_back(name);
          self->changed_.notify_all();
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
          gpointer data) -> GVariant* {
        auto* self = static_cast<FakeWatcher*>(data);
        const std::string_view property(name);
        if (property == "IsStatusNotifierHostRegistered") {
          return g_variant_new_boolean(TRUE);
        }
        if (property == "ProtocolVersion") {
          return g_variant_new_int32(0);
        }
        // Any other property, that is RegisteredStatusNotifierItems, lists items in registration
        // order, repeats included.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        std::lock_guard hold(self->mutex_);
        for (const auto& item : self->items_) {
          g_variant_builder_add(&builder, "s", item.c_str());
        }
        return g_variant_builder_end(&builder);
      },
      nullptr,
      {}};
  bool owned = false;
  if (connection != nullptr) {
    // Registered before the name is requested, so a call arriving right after ownership finds the
    // object.
    object_id_ =
        g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0],
                                          &kVTable, this, nullptr, nullptr);
    // Per the D-Bus spec, flag 4 asks not to be queued, and reply 1 means primary owner; a failed
    // call leaves owned false.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) {
      guint32 code = 0;
      g_variant_get(reply, "(u)", &code);
      owned = code == 1;
      g_variant_unref(reply);
    }
  }
  g_dbus_node_info_unref(node);
  if (error != nullptr) {
    g_error_free(error);
  }
  // Created in both outcomes, so the destructor and the unref below always have a loop.
  loop_ = g_main_loop_new(context_, FALSE);
  {
    std::lock_guard hold(mutex_);
    // On failure the constructor throws, but the connection is still closed and freed below.
    connection_ = owned ? connection : nullptr;
    ready_ = true;
  }
  changed_.notify_all();
  if (owned) {
    g_main_loop_run(loop_);
  }
  if (connection != nullptr) {
    if (object_id_ != 0) {
      g_dbus_connection_unregister_object(connection, object_id_);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
  }
  g_main_loop_unref(loop_);
  g_main_context_pop_thread_default(context_);
  g_main_context_unref(context_);
}

// Returns the earliest registration, never a later one, because items_ is never cleared.
std::optional<std::string> FakeWatcher::wait_for_item(std::chrono::seconds limit) {
  std::unique_lock hold(mutex_);
  if (!changed_.wait_for(hold, limit, [this] { return !items_.empty(); })) {
    return std::nullopt;
  }
  return items_.front();
}

// The caller owns the returned variant and must unref it, as menu_entries does; each call waits up
// to ten seconds.
Result<GVariant*> FakeWatcher::item_property(const std::string& item, const std::string& name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, item.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) {
    return fail(error_text(error));
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// A floating parameters variant is consumed by the call; null means no arguments.
Status FakeWatcher::call_item(const std::string& item, const std::string& method,
                              GVariant* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
      method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) {
    return fail(error_text(error));
  }
  g_variant_unref(reply);
  return {};
}

Result<std::vector<std::pair<int, std::string>>> FakeWatcher::menu_entries(
    const std::string& item) {
  auto path = item_property(item, "Menu");
  if (!path) {
    return path.error();
  }
  // Menu is an object path, which g_variant_get_string reads; it is copied before the variant is
  // released.
  const std::string menu_path = g_variant_get_string(*path, nullptr);
  g_variant_unref(*path);
  GError* error = nullptr;
  const gchar* no_properties[] = {nullptr};
  // GetLayout from the root (id 0) at unlimited depth (-1) with no property filter; the reply is
  // (u(ia{sv}av)), and only the root's direct children are listed.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, item.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, no_properties), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, &error);
  if (reply == nullptr) {
    return fail(error_text(error));
  }
  std::vector<std::pair<int, std::string>> entries;
  GVariant* layout = g_variant_get_child_value(reply, 1);  // (ia{sv}av)
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    properties = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    std::string text;
    // An entry without a label gets empty text.
    if (g_variant_lookup(properties, "label", "&s", &label)) {
      text = label;
    }
    entries.emplace_back(id, text);
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return entries;
}

Status FakeWatcher::click_menu_entry(const std::string& item, int id) {
  GError* error = nullptr;
  // Sends Event(id, "clicked", int32 0, timestamp 0) to the fixed path /MenuBar.
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, item.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (reply == nullptr) {
    return fail(error_text(error));
  }
  g_variant_unref(reply);
  return {};
}

}  // namespace velmora::testing
