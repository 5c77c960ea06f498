#pragma once

#include <mutex>
#include <string>

#include "platform/services.hpp"

namespace velmora::gtk {

// Desktop notifications through libnotify. Each call blocks until the notification server has
// taken the notification, or failed; calls from several threads go one at a time.
class LibnotifyNotifier final : public Notifier {
 public:
  // `app_name` names the application to the server, `icon_name` is its themed icon and
  // `desktop_entry` the desktop file that stands for it.
  LibnotifyNotifier(std::string app_name, std::string icon_name, std::string desktop_entry);
  ~LibnotifyNotifier() override;

  // Connects libnotify; until then every notification fails.
  Status initialise();

  Status notify(std::string_view title, std::string_view body) override;

 private:
  std::mutex mutex_;
  std::string app_name_;
  std::string icon_name_;
  std::string desktop_entry_;
  bool initialised_ = false;
};

}  // namespace velmora::gtk
