// The accessible of a window that has closed, as a screen reader that connects afterwards meets
// it: the accessibility bridge keeps what it told a screen reader about for a while, and drops a
// destroyed object at once only while some screen reader is connected.
#include <gtest/gtest.h>

#include "desktop_actions_support.hpp"
#include "fake_watcher_support.hpp"
#include "gtk/gtk_framework.hpp"
#include "gtk_harness_support.hpp"
#include "program_support.hpp"
#include "screen_reader_support.hpp"
#include "support/temp_dir.hpp"

namespace velmora::testing {
namespace {

using screen_reader::ScreenObject;

// Whether a window of the process is on the screen at the object's place.
bool window_shown_at(pid_t pid, const ScreenObject& object) {
  for (const auto& window : x_windows(".*", pid)) {
    if (window.viewable && window.x == object.x && window.y == object.y &&
        window.width == object.width && window.height == object.height) {
      return true;
    }
  }
  return false;
}

class WindowAccessibleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk::open_display());
    write_text(program_data_dir() / "accounts.json", R"([
      {"id": "2f6c1a4e-0000-4000-8000-000000000001", "email": "an@example.com",
       "org_name": "Nhóm An", "org_uuid": "0b7d7a70-0000-4000-8000-000000000002",
       "claude_code_source": null, "provider": "claude", "codex_source": null}])");
    program_.emplace(std::vector<std::string>{}, loopback_endpoints());
    const auto item = watcher_.wait_for_item();
    ASSERT_TRUE(item.has_value()) << program_->err();
    ASSERT_TRUE(watcher_.call_item(*item, "Activate", g_variant_new("(ii)", 640, 30)));
    ASSERT_TRUE(screen_reader::shown_at_rest(pid(), "frame").has_value())
        << "the popup did not open";
  }

  void TearDown() override {
    if (program_) {
      program_->stop();
    }
  }

  pid_t pid() const { return program_->pid(); }

  FakeWatcher watcher_;
  std::optional<Program> program_;
};

// A drop-down list of the settings sheet opens while a screen reader listens and closes once it
// has gone; the next screen reader has the program describe all it keeps, the list's window
// among it.
TEST_F(WindowAccessibleTest, AClosedListIsDescribedToTheNextScreenReaderWithoutACritical) {
  const auto gear = screen_reader::shown_at_rest(pid(), "push button", "Tùy chọn");
  ASSERT_TRUE(gear.has_value());
  click(*gear);
  const auto list = screen_reader::shown_at_rest(pid(), "combo box");
  ASSERT_TRUE(list.has_value());

  std::optional<ScreenObject> open;
  {
    screen_reader::ConnectedReader listening(pid());
    ASSERT_TRUE(listening.connected());
    click(*list);
    // The open list is a window of its own.
    open = screen_reader::shown_at_rest(pid(), "window");
    ASSERT_TRUE(open.has_value()) << "the list did not open";
    ASSERT_TRUE(eventually([&] { return window_shown_at(pid(), *open); }));
    ASSERT_TRUE(listening.leave());
  }
  key("Escape");
  ASSERT_TRUE(eventually([&] { return !window_shown_at(pid(), *open); }))
      << "the list did not close";

  EXPECT_TRUE(screen_reader::kept_objects(pid()).has_value());
  EXPECT_TRUE(alarming_lines(program_->err()).empty()) << program_->err();
}

}  // namespace
}  // namespace velmora::testing
