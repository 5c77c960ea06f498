#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velmora::testing {

// A stand-in for a desktop panel's org.kde.StatusNotifierWatcher on the session bus, with a
// main loop of its own, and a client for the items that register with it.
class FakeWatcher {
 public:
  FakeWatcher();
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;
  ~FakeWatcher();

  // The bus name of the first item that registered, once one has.
  std::optional<std::string> wait_for_item(std::chrono::seconds limit = std::chrono::seconds(30));

  // Reads a property of the item's org.kde.StatusNotifierItem interface.
  Result<GVariant*> item_property(const std::string& item, const std::string& name);
  // Calls a method of the item (Activate, ContextMenu, ...).
  Status call_item(const std::string& item, const std::string& method, GVariant* parameters);
  // The item's menu as com.canonical.dbusmenu lays it out: each entry's id and label.
  Result<std::vector<std::pair<int, std::string>>> menu_entries(const std::string& item);
  // Clicks a menu entry.
  Status click_menu_entry(const std::string& item, int id);

 private:
  void serve();

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint object_id_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::vector<std::string> items_;
};

}  // namespace velmora::testing
