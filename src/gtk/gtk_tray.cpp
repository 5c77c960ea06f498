/*
 * Shows and drives the single tray item. create_tray builds a StatusNotifierItem whose handlers
 * turn the panel's activate, secondary-activate and context-menu requests into Down-then-Up click
 * events for tray_options_.on_icon. show_tray_menu builds a GTK menu on first use and pops it up
 * at the panel's point, retrying while the pointer grab fails. The title and tooltip setters act
 * only on the item whose id matches, and close_tray releases the item, any pending retry and the
 * menu. Everything runs on the main thread; only tray_bus_name_ is shared, under mutex_.
 */
#include "bundle/identity.hpp"
#include "gtk/gtk_framework.hpp"
#include "gtk/outlined_pixmap.hpp"
#include "gtk/signal.hpp"
#include "gtk/status_notifier.hpp"

namespace velmora::gtk {

namespace {

Failure no_tray(std::string_view id) {
  return fail("no tray item `" + std::string(id) + "`");
}

// The themed icon installed with the application for the panel.
std::string tray_icon_name() {
  return std::string(kAppIdentifier) + "-tray-symbolic";
}

}  // namespace

void GtkFramework::deliver_tray_click(MouseButton button, int x, int y) {
  // The panel reports the click at a point: the item's rectangle is that point.
  TrayIconEvent event;
  // The panel reports only an activation, so each click is delivered as two events, Down then Up,
  // with the same zero-sized rectangle.
  event.kind = TrayEventKind::Click;
  event.rect = PhysicalRect{{x, y}, {0, 0}};
  event.button = button;
  for (const ButtonState state : {ButtonState::Down, ButtonState::Up}) {
    event.state = state;
    if (tray_options_.on_icon) {
      tray_options_.on_icon(event);
    }
  }
}

void GtkFramework::show_tray_menu(int x, int y) {
  // Built once from the options and kept; the ref-sink keeps it alive until close_tray destroys it
  // and drops that reference.
  if (tray_menu_ == nullptr) {
    tray_menu_ = gtk_menu_new();
    g_object_ref_sink(tray_menu_);
    for (const MenuItem& entry : tray_options_.menu) {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
      // Each item captures its own id by value, so the menu does not depend on the options vector
      // it was built from.
      connect_signal<void(GtkMenuItem*)>(item, "activate", [this, id = entry.id](GtkMenuItem*) {
        if (tray_options_.on_menu) {
          tray_options_.on_menu(id);
        }
      });
      gtk_menu_shell_append(GTK_MENU_SHELL(tray_menu_), item);
    }
    gtk_widget_show_all(tray_menu_);
  }
  // The panel asks for the menu at a point of the screen, with no event or widget to anchor it
  // to, which only the older call can take.
  menu_point_ = {x, y};
  // The position callback reads menu_point_, a member, so the pointer stays valid through the
  // popup and every retry.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_menu_popup(
      GTK_MENU(tray_menu_), nullptr, nullptr,
      +[](GtkMenu*, gint* menu_x, gint* menu_y, gboolean* push_in, gpointer data) {
        const auto* point = static_cast<const PhysicalPosition*>(data);
        *menu_x = point->x;
        *menu_y = point->y;
        *push_in = TRUE;
      },
      &menu_point_, 0, gtk_get_current_event_time());
  G_GNUC_END_IGNORE_DEPRECATIONS
  // A menu shows only with the pointer grabbed, which fails while the panel still holds it after
  // the click, or before the server has caught up: try again shortly, a few times.
  if (!gtk_widget_get_visible(tray_menu_) && menu_attempts_left_ > 0 && menu_retry_ == 0) {
    --menu_attempts_left_;
    menu_retry_ = g_timeout_add_full(
        G_PRIORITY_DEFAULT, 100,
        +[](gpointer data) -> gboolean {
          guarded("tray menu", [&] {
            auto* self = static_cast<GtkFramework*>(data);
            // Cleared first, so the nested show_tray_menu can schedule another retry.
            self->menu_retry_ = 0;
            if (self->tray_menu_ != nullptr) {
              self->show_tray_menu(self->menu_point_.x, self->menu_point_.y);
            }
          });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

Status GtkFramework::create_tray(TrayOptions options) {
  // At most one tray item exists; a bad icon fails before the options are stored.
  return on_main<Status>([&]() -> Status {
    if (tray_) {
      return fail("a tray item `" + tray_options_.id + "` exists already");
    }
    auto pixmap = icon_pixmap_from_png(options.icon_png);
    if (!pixmap) {
      return pixmap.error();
    }
    tray_options_ = std::move(options);
    StatusNotifierSetup setup;
    setup.id = std::string(kAppIdentifier);
    setup.title = std::string(kDisplayName);
    setup.icon_name = tray_icon_name();
    // An empty path is passed when the icons were not written at start.
    setup.icon_theme_path = icon_theme_ ? icon_theme_->string() : std::string();
    setup.icon_pixmap = outlined_for_any_panel(*pixmap);
    setup.tooltip = tray_options_.tooltip;
    setup.menu = tray_options_.menu;
    StatusNotifierHandlers handlers;
    // Activate maps to Left, secondary activate to Middle, and the context menu to Right followed
    // by the menu itself.
    handlers.activate = [this](int x, int y) { deliver_tray_click(MouseButton::Left, x, y); };
    handlers.secondary_activate = [this](int x, int y) {
      deliver_tray_click(MouseButton::Middle, x, y);
    };
    handlers.context_menu = [this](int x, int y) {
      deliver_tray_click(MouseButton::Right, x, y);
      menu_attempts_left_ = 10;
      show_tray_menu(x, y);
    };
    handlers.menu_item = [this](const std::string& id) {
      if (tray_options_.on_menu) {
        tray_options_.on_menu(id);
      }
    };
    auto item = StatusNotifierItem::create(std::move(setup), std::move(handlers));
    if (!item) {
      return item.error();
    }
    tray_ = std::move(*item);
    // Stored under mutex_ because tray_bus_name() may be called from any other thread.
    std::lock_guard hold(mutex_);
    tray_bus_name_ = tray_->bus_name();
    return {};
  });
}

Status GtkFramework::set_tray_title(std::string_view id, std::string_view title) {
  return on_main<Status>([&]() -> Status {
    // Only the id the item was created with is accepted.
    if (!tray_ || id != tray_options_.id) {
      return no_tray(id);
    }
    tray_->set_label(std::string(title));
    return {};
  });
}

Status GtkFramework::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  return on_main<Status>([&]() -> Status {
    if (!tray_ || id != tray_options_.id) {
      return no_tray(id);
    }
    tray_options_.tooltip = std::string(tooltip);
    tray_->set_tooltip(std::string(tooltip));
    return {};
  });
}

std::optional<std::string> GtkFramework::tray_bus_name() {
  std::lock_guard hold(mutex_);
  return tray_bus_name_;
}

void GtkFramework::close_tray() {
  // The retry source is removed before the menu is destroyed, so no retry can fire on a menu that
  // is gone.
  tray_.reset();
  if (menu_retry_ != 0) {
    g_source_remove(menu_retry_);
    menu_retry_ = 0;
  }
  if (tray_menu_ != nullptr) {
    gtk_widget_destroy(tray_menu_);
    g_object_unref(tray_menu_);
    tray_menu_ = nullptr;
  }
}

}  // namespace velmora::gtk
