/*
 * Sends desktop notifications through libnotify, with one mutex around every member so the icon
 * can change while another thread notifies. initialise connects once and the destructor
 * disconnects only when that succeeded; notify refuses until then. Each notification carries the
 * current icon and a desktop-entry hint, and its body is escaped when the server reads markup.
 */
#include "gtk/libnotify_notifier.hpp"

#include <libnotify/notify.h>

#include "gtk/gobject_ptr.hpp"

namespace velmora::gtk {

LibnotifyNotifier::LibnotifyNotifier(std::string app_name, std::string icon_name,
                                     std::string desktop_entry)
    : app_name_(std::move(app_name)),
      icon_(std::move(icon_name)),
      desktop_entry_(std::move(desktop_entry)) {}

LibnotifyNotifier::~LibnotifyNotifier() {
  std::lock_guard hold(mutex_);
  if (initialised_) {
    notify_uninit();
  }
}

Status LibnotifyNotifier::initialise() {
  std::lock_guard hold(mutex_);
  // A second call after success does not call notify_init again and simply succeeds.
  if (!initialised_ && !notify_init(app_name_.c_str())) {
    return fail("libnotify cannot be initialised");
  }
  initialised_ = true;
  return {};
}

void LibnotifyNotifier::set_icon(std::string icon) {
  std::lock_guard hold(mutex_);
  icon_ = std::move(icon);
}

namespace {

// Whether the notification server reads the body as markup. Such a server would show a
// provider's text such as `<b>x</b>@y` in bold, so the body goes to it escaped; any other
// shows the text as it is.
bool server_reads_body_markup() {
  // The server's capabilities are asked for on every notification; the list and its strings are
  // owned here and freed below.
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* cap = caps; cap != nullptr; cap = cap->next) {
    markup = markup || g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

Status LibnotifyNotifier::notify(std::string_view title, std::string_view body) {
  std::lock_guard hold(mutex_);
  if (!initialised_) {
    return fail("notifications are not set up");
  }
  const std::string summary(title);
  std::string text(body);
  if (server_reads_body_markup()) {
    // For example "<b>x</b>@y" becomes "&lt;b&gt;x&lt;/b&gt;@y", which such a server shows as the
    // plain text.
    GCharPtr escaped(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
    text = escaped.get();
  }
  // icon_ is read under the mutex, so a set_icon from another thread takes effect from the next
  // notification on.
  auto notification = GObjectPtr<NotifyNotification>::adopt(
      notify_notification_new(summary.c_str(), text.c_str(), icon_.c_str()));
  notify_notification_set_hint(notification.get(), "desktop-entry",
                               g_variant_new_string(desktop_entry_.c_str()));
  GError* raw_error = nullptr;
  // The GError is freed by GErrorPtr; a failure without one still gets a message.
  if (!notify_notification_show(notification.get(), &raw_error)) {
    GErrorPtr error(raw_error);
    return fail(error ? error->message : "the notification was not shown");
  }
  return {};
}

}  // namespace velmora::gtk
