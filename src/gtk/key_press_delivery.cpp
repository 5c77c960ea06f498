#include "gtk/key_press_delivery.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>

#include "gtk/signal.hpp"

namespace velmora::gtk {

namespace {

// What tells one key press from another: WebKit hands back a copy of the event it got.
struct PressStamp {
  guint32 time = 0;
  guint16 keycode = 0;
  guint keyval = 0;
  guint state = 0;

  bool operator==(const PressStamp&) const = default;
};

PressStamp stamp_of(const GdkEventKey* event) {
  return {event->time, event->hardware_keycode, event->keyval, event->state};
}

// The presses the view took for its page lately, of which WebKit may still hand some back (a
// fast typist's next press may come first), and whether the press being delivered now is one of
// them coming back. A press the page handled never comes back: only the latest are kept.
struct PressWatch {
  static constexpr std::size_t kKept = 32;

  std::deque<PressStamp> sent_to_page;
  bool handed_back = false;

  // Notes a press on its way to the view.
  void note(const PressStamp& stamp) {
    const auto sent = std::find(sent_to_page.begin(), sent_to_page.end(), stamp);
    handed_back = sent != sent_to_page.end();
    if (handed_back) {
      sent_to_page.erase(sent);
    } else {
      sent_to_page.push_back(stamp);
      if (sent_to_page.size() > kKept) {
        sent_to_page.pop_front();
      }
    }
  }
};

}  // namespace

void deliver_every_key_press(WebKitWebView* view,
                             std::vector<std::pair<gpointer, gulong>>& handlers) {
  auto watch = std::make_shared<PressWatch>();
  // Before WebKit's own handler: tell a fresh press from one WebKit hands back.
  handlers.emplace_back(
      view, connect_signal<gboolean(GtkWidget*, GdkEventKey*)>(
                view, "key-press-event", [watch](GtkWidget*, GdkEventKey* event) -> gboolean {
                  watch->note(stamp_of(event));
                  return FALSE;
                }));
  // After it, which happens only when WebKit let the press go to GTK rather than to the page: a
  // fresh press went there in place of one handed back that never came, and is sent again.
  handlers.emplace_back(view, connect_signal<gboolean(GtkWidget*, GdkEventKey*)>(
                                  view, "key-press-event",
                                  [watch](GtkWidget* widget, GdkEventKey* event) -> gboolean {
                                    if (watch->handed_back) {
                                      return FALSE;  // the page has seen it
                                    }
                                    return GTK_WIDGET_GET_CLASS(widget)->key_press_event(widget,
                                                                                         event);
                                  },
                                  G_CONNECT_AFTER));
}

}  // namespace velmora::gtk
