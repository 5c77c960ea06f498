/*
 * Publishes a tray item on the session bus. create exports the item interface, takes a unique bus
 * name and builds the menu. It registers at once with a watcher that already owns its name, then
 * watches that name to register again with any new watcher. Properties are read from the heap
 * State, and panel method calls are answered before they reach the handlers. State is the user
 * data of the vtable, the name watch and the menu handlers, so the destructor tears these down
 * before it goes. set_label and set_tooltip change the state and emit the signal that makes panels
 * read it again.
 */
#include "gtk/status_notifier.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <string>
#include <utility>

#include "gtk/gobject_ptr.hpp"
#include "gtk/png_image.hpp"
#include "gtk/signal.hpp"

namespace velmora::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <property name="XAyatanaOrderingIndex" type="u" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

// Gives one (width, height, bytes) entry only when both sides are positive, otherwise an empty
// array. The bytes go out in the ARGB order they are stored in.
GVariant* pixmaps_variant(const IconPixmap& pixmap) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (pixmap.width > 0 && pixmap.height > 0) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                pixmap.argb.size(), sizeof(char));
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

// An empty a(iiay) array, used for the tooltip's and the overlay and attention pixmaps.
GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

std::string unique_item_name() {
  static std::atomic<int> counter{0};
  // The process id plus a process-wide counter keeps names apart across processes and across items
  // of one process: "...-1234-1", then "...-1234-2".
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

Result<IconPixmap> icon_pixmap_from_png(std::string_view png) {
  auto decoded = decode_png(png);
  if (!decoded) {
    return fail("the tray icon is not a PNG image: " + decoded.error().text);
  }
  // With FALSE no colour is made transparent; a pixbuf without alpha gains an opaque channel, so
  // every pixel below has four bytes.
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded->get(), FALSE, 0, 0, 0));
  IconPixmap pixmap;
  pixmap.width = gdk_pixbuf_get_width(pixbuf.get());
  pixmap.height = gdk_pixbuf_get_height(pixbuf.get());
  const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
  pixmap.argb.reserve(static_cast<std::size_t>(pixmap.width * pixmap.height * 4));
  for (int y = 0; y < pixmap.height; ++y) {
    // Rows are stepped by the row stride, which may exceed width × 4. Each RGBA pixel is reordered
    // to A, R, G, B.
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < pixmap.width; ++x) {
      const guchar* rgba = row + static_cast<std::ptrdiff_t>(x) * 4;
      pixmap.argb += static_cast<char>(rgba[3]);
      pixmap.argb += static_cast<char>(rgba[0]);
      pixmap.argb += static_cast<char>(rgba[1]);
      pixmap.argb += static_cast<char>(rgba[2]);
    }
  }
  return pixmap;
}

struct StatusNotifierItem::State {
  StatusNotifierSetup setup;
  StatusNotifierHandlers handlers;
  std::string bus_name;
  std::string label;
  GObjectPtr<GDBusConnection> connection;
  guint object_id = 0;
  guint watch_id = 0;
  // Set once any registration has been sent. It keeps the no-watcher notice from showing after the
  // item was ever registered.
  bool registered_once = false;
  std::string registered_with;  // the unique name of the watcher registered with at creation
  // Limits that notice to one per item.
  bool told_no_watcher = false;
  GObjectPtr<DbusmenuServer> menu_server;
  GObjectPtr<DbusmenuMenuitem> menu_root;
  // Cancelled by the destructor so that a pending registration call ends without a result.
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());

  void emit(const char* signal, GVariant* parameters = nullptr) {
    // A null destination broadcasts the signal. Path and interface are always the item's.
    g_dbus_connection_emit_signal(connection.get(), nullptr, kItemPath, kItemInterface, signal,
                                  parameters, nullptr);
  }

  GVariant* tooltip_variant() const {
    const std::string& text = setup.tooltip;
    // The first line becomes the title and the rest the description, both escaped as markup.
    // "A\nb\nc" gives title "A" and description "b\nc". Text without a newline has an empty
    // description.
    const auto newline = text.find('\n');
    // Panels read the tooltip as markup (KDE as rich text), and its lines carry the accounts'
    // e-mails as the providers give them.
    const std::string title = text.substr(0, newline);
    const std::string description = newline == std::string::npos ? "" : text.substr(newline + 1);
    GCharPtr title_markup(g_markup_escape_text(title.data(), static_cast<gssize>(title.size())));
    GCharPtr description_markup(
        g_markup_escape_text(description.data(), static_cast<gssize>(description.size())));
    // The icon is named only; the tooltip's pixmap array stays empty.
    return g_variant_new("(s@a(iiay)ss)", setup.icon_name.c_str(), empty_pixmaps(),
                         title_markup.get(), description_markup.get());
  }

  GVariant* property(const char* name) const {
    const std::string_view key(name);
    if (key == "Category") {
      return g_variant_new_string("ApplicationStatus");
    }
    if (key == "Id") {
      return g_variant_new_string(setup.id.c_str());
    }
    if (key == "Title") {
      return g_variant_new_string(setup.title.c_str());
    }
    if (key == "Status") {
      return g_variant_new_string("Active");
    }
    if (key == "WindowId") {
      return g_variant_new_int32(0);
    }
    if (key == "IconName") {
      return g_variant_new_string(setup.icon_name.c_str());
    }
    if (key == "IconPixmap") {
      return pixmaps_variant(setup.icon_pixmap);
    }
    if (key == "OverlayIconPixmap" || key == "AttentionIconPixmap") {
      return empty_pixmaps();
    }
    if (key == "IconThemePath") {
      return g_variant_new_string(setup.icon_theme_path.c_str());
    }
    if (key == "OverlayIconName" || key == "AttentionIconName" || key == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (key == "ToolTip") {
      return tooltip_variant();
    }
    if (key == "ItemIsMenu") {
      return g_variant_new_boolean(FALSE);
    }
    if (key == "Menu") {
      return g_variant_new_object_path(kMenuPath);
    }
    if (key == "XAyatanaLabel" || key == "XAyatanaLabelGuide") {
      return g_variant_new_string(label.c_str());
    }
    if (key == "XAyatanaOrderingIndex") {
      return g_variant_new_uint32(0);
    }
    // An unknown name gives nullptr, which the property callback turns into an UnknownProperty
    // error.
    return nullptr;
  }

  void method(const char* name, GVariant* parameters, GDBusMethodInvocation* invocation) {
    const std::string_view method_name(name);
    // Answer first: a handler may show windows and must not keep the panel waiting.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (method_name == "Scroll") {
      return;
    }
    gint32 x = 0;
    gint32 y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    // Any method other than Activate and SecondaryActivate reaches context_menu; of the declared
    // methods that leaves ContextMenu, since Scroll returned above. An empty handler is skipped.
    const auto& handler = method_name == "Activate"            ? handlers.activate
                          : method_name == "SecondaryActivate" ? handlers.secondary_activate
                                                               : handlers.context_menu;
    if (handler) {
      handler(x, y);
    }
  }

  void register_with_watcher() {
    g_dbus_connection_call(
        connection.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        cancellable.get(),
        +[](GObject* source, GAsyncResult* result, gpointer) {
          GError* raw_error = nullptr;
          GVariantPtr reply(
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw_error));
          GErrorPtr error(raw_error);
          if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            std::cerr << "velmora: the tray item could not register with the panel: "
                      << error->message << '\n';
          }
        },
        nullptr);
  }

  // Builds one item per setup entry, in setup order, with its text and enabled flag. The item's
  // handler captures this State and the entry's id by value.
  void build_menu() {
    menu_server = GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
    menu_root = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    for (const MenuItem& entry : setup.menu) {
      auto item = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
      dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED,
                                          entry.enabled ? TRUE : FALSE);
      connect_signal<void(DbusmenuMenuitem*, guint)>(
          item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
          [this, id = entry.id](DbusmenuMenuitem*, guint) {
            if (handlers.menu_item) {
              handlers.menu_item(id);
            }
          });
      dbusmenu_menuitem_child_append(menu_root.get(), item.get());
    }
    dbusmenu_server_set_root(menu_server.get(), menu_root.get());
  }
};

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<StatusNotifierItem>> StatusNotifierItem::create(
    StatusNotifierSetup setup, StatusNotifierHandlers handlers) {
  // State lives on the heap so that its address, given as user data to the bus callbacks, stays
  // fixed when ownership moves into the item.
  auto state = std::make_unique<State>();
  state->setup = std::move(setup);
  state->handlers = std::move(handlers);

  GError* raw_error = nullptr;
  state->connection =
      GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  if (!state->connection) {
    GErrorPtr error(raw_error);
    return fail(std::string("no session bus for the tray item: ") +
                (error ? error->message : "unknown error"));
  }

  // The introspection data declares one interface, which is the one registered below.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // Method calls and property reads are routed to State through guarded; properties cannot be set.
  static constexpr GDBusInterfaceVTable kVTable = {
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        guarded("tray method",
                [&] { static_cast<State*>(data)->method(method, parameters, invocation); });
      },
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
          GError** error, gpointer data) -> GVariant* {
        return guarded("tray property", [&]() -> GVariant* {
          GVariant* value = static_cast<const State*>(data)->property(name);
          if (value == nullptr) {
            g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
          }
          return value;
        });
      },
      nullptr,
      {}};
  state->object_id =
      g_dbus_connection_register_object(state->connection.get(), kItemPath, node->interfaces[0],
                                        &kVTable, state.get(), nullptr, &raw_error);
  g_dbus_node_info_unref(node);
  if (state->object_id == 0) {
    GErrorPtr error(raw_error);
    return fail(std::string("the tray item cannot be published: ") +
                (error ? error->message : "unknown error"));
  }

  state->bus_name = unique_item_name();
  GVariantPtr owned(g_dbus_connection_call_sync(
      state->connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", state->bus_name.c_str(), 4u),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error));
  if (!owned) {
    GErrorPtr error(raw_error);
    // The exported object points at State, which is destroyed when this failure returns, so it is
    // unregistered first.
    g_dbus_connection_unregister_object(state->connection.get(), state->object_id);
    return fail(std::string("the tray item's bus name cannot be had: ") +
                (error ? error->message : "unknown error"));
  }

  state->build_menu();

  // The panel hears of the item now rather than after the watch's first answer comes round
  // the main loop, which may be busy starting the pages by then.
  GVariantPtr watcher(g_dbus_connection_call_sync(
      state->connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kWatcherName),
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  // With no owner of the watcher name, this call fails and registration waits for the watch.
  if (watcher) {
    const gchar* owner = nullptr;
    g_variant_get(watcher.get(), "(&s)", &owner);
    // Records the watcher just registered with, so that the watch's first report of the same owner
    // does not register twice.
    state->registered_with = owner;
    state->registered_once = true;
    state->register_with_watcher();
  }

  state->watch_id = g_bus_watch_name_on_connection(
      state->connection.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        guarded("tray watcher", [&] {
          auto* self = static_cast<State*>(data);
          // The watcher registered with at creation needs no second registration.
          if (std::exchange(self->registered_with, std::string()) == owner) {
            return;
          }
          self->registered_once = true;
          self->register_with_watcher();
        });
      },
      +[](GDBusConnection*, const gchar*, gpointer data) {
        guarded("tray watcher", [&] {
          auto* self = static_cast<State*>(data);
          // Only an item that never registered says so, and says it once.
          if (!self->registered_once && !self->told_no_watcher) {
            self->told_no_watcher = true;
            std::cerr << "velmora: no tray on this desktop (no " << kWatcherName
                      << " on the session bus); the tray item shows once a panel offers one. "
                         "Until then the popup opens with Super+Shift+U or by starting Velmora "
                         "again.\n";
          }
        });
      },
      state.get(), nullptr);

  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(state)));
}

StatusNotifierItem::~StatusNotifierItem() {
  // Cancel, unwatch and unregister come first, so no pending call or bus callback reaches State
  // while it is torn down.
  g_cancellable_cancel(state_->cancellable.get());
  if (state_->watch_id != 0) {
    g_bus_unwatch_name(state_->watch_id);
  }
  if (state_->object_id != 0) {
    g_dbus_connection_unregister_object(state_->connection.get(), state_->object_id);
  }
  // The name is given back synchronously, and its answer and any error are ignored.
  GVariantPtr released(g_dbus_connection_call_sync(
      state_->connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", state_->bus_name.c_str()),
      nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  // The menu items hold handlers that point at the state: drop them before it goes.
  if (state_->menu_root) {
    for (GList* child = dbusmenu_menuitem_get_children(state_->menu_root.get()); child != nullptr;
         child = child->next) {
      // Every ITEM_ACTIVATED handler on each child is disconnected, which runs their destroy
      // functions and frees the stored lambdas.
      g_signal_handlers_disconnect_matched(
          child->data, G_SIGNAL_MATCH_ID,
          g_signal_lookup(DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, DBUSMENU_TYPE_MENUITEM), 0,
          nullptr, nullptr, nullptr);
    }
  }
}

void StatusNotifierItem::set_label(std::string label) {
  state_->label = std::move(label);
  // The label is sent as both label and guide, as the XAyatanaLabel properties report it.
  state_->emit("XAyatanaNewLabel",
               g_variant_new("(ss)", state_->label.c_str(), state_->label.c_str()));
}

void StatusNotifierItem::set_tooltip(std::string tooltip) {
  state_->setup.tooltip = std::move(tooltip);
  // NewToolTip carries nothing; panels read ToolTip again, which is rebuilt from setup.tooltip.
  state_->emit("NewToolTip");
}

const std::string& StatusNotifierItem::bus_name() const {
  return state_->bus_name;
}

}  // namespace velmora::gtk
