#pragma once

#include <mutex>
#include <string>

#include "platform/services.hpp"

namespace velmora::gtk {

// Desktop notifications through libnotify. Each call blocks until the notification server has
// taken the notification, or failed; calls from several threads go one at a time.
class LibnotifyNotifier final : public Notifier {
 public:
  // `app_name` names the application to the server, `icon_name` is its themed icon (until
  // set_icon gives another) and `desktop_entry` the desktop file that stands for it.
  LibnotifyNotifier(std::string app_name, std::string icon_name, std::string desktop_entry);
  ~LibnotifyNotifier() override;

  // Connects libnotify; until then every notification fails.
  Status initialise();
  // The icon the notifications show from now on: a themed name or a file:// address.
  void set_icon(std::string icon);

  Status notify(std::string_view title, std::string_view body) override;

 private:
  std::mutex mutex_;
  std::string app_name_;
  std::string icon_;
  std::string desktop_entry_;
  bool initialised_ = false;
};

}  // namespace velmora::gtk
