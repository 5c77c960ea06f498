#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/tray.hpp"

namespace velmora::gtk {

// An icon as the StatusNotifierItem protocol carries it: ARGB32 pixels in network byte order.
struct IconPixmap {
  int width = 0;
  int height = 0;
  std::string argb;
};

// Decodes a PNG image into the protocol's pixmap form.
Result<IconPixmap> icon_pixmap_from_png(std::string_view png);

struct StatusNotifierSetup {
  std::string id;               // the item's Id
  std::string title;            // the item's Title: the application's name
  std::string icon_name;        // a themed icon name, tried before the pixmap
  std::string icon_theme_path;  // a folder of icon themes where the name is found too; may be empty
  IconPixmap icon_pixmap;       // the icon when no theme has one by that name
  std::string tooltip;
  std::vector<MenuItem> menu;
};

struct StatusNotifierHandlers {
  std::function<void(int x, int y)> activate;            // the primary (left) click
  std::function<void(int x, int y)> secondary_activate;  // the middle click
  std::function<void(int x, int y)> context_menu;        // the host wants the menu shown
  std::function<void(const std::string& item_id)> menu_item;
};

// The tray item on a desktop panel: an org.kde.StatusNotifierItem object on the session bus,
// registered with the panel's org.kde.StatusNotifierWatcher (again whenever a watcher appears),
// and its menu as com.canonical.dbusmenu. The title goes out as the XAyatanaLabel property.
// Without a watcher the item waits for one, and says so once on standard error. Main thread only;
// the handlers run there.
class StatusNotifierItem {
 public:
  static Result<std::unique_ptr<StatusNotifierItem>> create(StatusNotifierSetup setup,
                                                            StatusNotifierHandlers handlers);
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;
  ~StatusNotifierItem();

  void set_label(std::string label);
  void set_tooltip(std::string tooltip);

  // The well-known bus name the item is registered under.
  const std::string& bus_name() const;

 private:
  struct State;
  explicit StatusNotifierItem(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace velmora::gtk
