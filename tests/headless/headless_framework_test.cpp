#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "bundle/asset_table.hpp"
#include "bundle/bundle.hpp"
#include "support/test_desktop.hpp"

namespace velmora {
namespace {

using testing::TestDesktop;

constexpr auto kPatience = std::chrono::seconds(30);

Bundle context() {
  auto built = build_bundle(embedded_web_files());
  EXPECT_TRUE(built.ok());
  return std::move(built).value();
}

// The desktop running an application made of `plan`, on a thread of the test.
class RunningDesktop {
 public:
  explicit RunningDesktop(RunPlan plan, HeadlessOptions options = {})
      : desktop_(std::move(options)), bundle_(context()) {
    thread_ = std::thread([this, plan = std::move(plan)]() mutable {
      status_ = desktop_.run(bundle_, std::move(plan));
    });
  }
  ~RunningDesktop() {
    desktop_.request_exit(0);
    thread_.join();
  }
  TestDesktop& desktop() { return desktop_; }

 private:
  TestDesktop desktop_;
  Bundle bundle_;
  std::thread thread_;
  std::optional<Result<int>> status_;
};

CommandAnswer call(TestDesktop& desktop, const std::string& window, const std::string& name,
                   const std::string& args = "{}") {
  auto answer = desktop.invoke(window, name, args);
  if (answer.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "unanswered";
    return fail("unanswered");
  }
  return answer.get();
}

TEST(HeadlessBridge, ChecksBuiltInCommandsAndHandsTheRestToTheApplication) {
  RunPlan plan;
  plan.on_command = [](CommandCall& c) {
    if (c.name != "echo") {
      return false;
    }
    c.reply.resolve(Json{{"window", c.window}, {"args", c.args.value}});
    return true;
  };
  RunningDesktop running(std::move(plan));
  ASSERT_TRUE(running.desktop().wait_until_running());
  auto& desktop = running.desktop();

  const auto echoed = call(desktop, "popup", "echo", R"({"a":1})");
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(*echoed, (Json{{"window", "popup"}, {"args", {{"a", 1}}}}));

  struct Rejection {
    std::string name;
    std::string text;
  };
  for (const auto& [name, text] : std::vector<Rejection>{
           {"unknown", "Command unknown not found"},
           {"plugin:window|close", "Command plugin:window|close not allowed by ACL"},
           {"plugin:autostart|enable", "Command plugin:autostart|enable not allowed by ACL"},
           {"plugin:window|start_dragging", "plugin window not found"},
       }) {
    const auto answer = call(desktop, "popup", name);
    ASSERT_FALSE(answer.ok()) << name;
    EXPECT_EQ(answer.error().text, text);
  }
  const auto listen = call(desktop, "popup", "plugin:event|listen");
  ASSERT_TRUE(listen.ok());
  EXPECT_TRUE(listen->is_null());
}

TEST(HeadlessWindows, HidingTheFocusedWindowReportsTheLossOfFocus) {
  std::promise<std::vector<WindowEvent>> seen;
  auto events = std::make_shared<std::vector<WindowEvent>>();
  RunningDesktop running(RunPlan{});
  auto& desktop = running.desktop();
  ASSERT_TRUE(desktop.wait_until_running());

  WindowOptions options;
  options.label = "w";
  options.inner_size = {100, 50};
  ASSERT_TRUE(desktop
                  .create_window(options,
                                 [&, events](WindowEvent event) {
                                   events->push_back(event);
                                   if (event == WindowEvent::Unfocused) {
                                     seen.set_value(*events);
                                   }
                                 })
                  .ok());
  EXPECT_FALSE(desktop.create_window(options, {}).ok()) << "a label in use";
  ASSERT_TRUE(desktop.hide_window("w").ok());
  auto delivered = seen.get_future();
  ASSERT_EQ(delivered.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(delivered.get(), (std::vector{WindowEvent::Focused, WindowEvent::Unfocused}));
  EXPECT_FALSE(desktop.window("w")->visible);
  EXPECT_EQ(desktop.window("w")->outer_size, (PhysicalSize{200, 100}));
}

// The window shown, focused or raised last is on top; raising takes no focus.
TEST(HeadlessWindows, TheWindowShownFocusedOrRaisedLastIsOnTop) {
  RunningDesktop running(RunPlan{});
  auto& desktop = running.desktop();
  ASSERT_TRUE(desktop.wait_until_running());
  for (const char* label : {"a", "b"}) {
    WindowOptions options;
    options.label = label;
    options.inner_size = {100, 50};
    options.focus = false;
    ASSERT_TRUE(desktop.create_window(options, {}).ok());
  }
  const auto on_top = [&] {
    return desktop.window("a")->stacking > desktop.window("b")->stacking ? "a" : "b";
  };
  EXPECT_STREQ(on_top(), "b") << "the later window opens above";
  ASSERT_TRUE(desktop.raise_window("a").ok());
  EXPECT_STREQ(on_top(), "a");
  EXPECT_FALSE(desktop.window("a")->focused);
  ASSERT_TRUE(desktop.focus_window("b").ok());
  EXPECT_STREQ(on_top(), "b");
  ASSERT_TRUE(desktop.hide_window("b").ok());
  ASSERT_TRUE(desktop.show_window("a").ok());
  EXPECT_STREQ(on_top(), "b") << "showing a shown window moves nothing";
  EXPECT_FALSE(desktop.raise_window("b").ok()) << "a hidden window";
  ASSERT_TRUE(desktop.show_window("b").ok());
  EXPECT_STREQ(on_top(), "b");
}

TEST(HeadlessInstances, ALaterLaunchHandsItsArgumentsToTheRunningInstance) {
  auto bus = std::make_shared<HeadlessInstanceBus>();
  std::promise<std::vector<std::string>> handed;
  RunPlan first;
  first.services = {Service::SingleInstance};
  first.on_second_instance = [&](std::vector<std::string> args, std::string) {
    handed.set_value(std::move(args));
  };
  HeadlessOptions first_options;
  first_options.bus = bus;
  RunningDesktop running(std::move(first), std::move(first_options));
  ASSERT_TRUE(running.desktop().wait_until_running());

  HeadlessOptions second_options;
  second_options.bus = bus;
  RunPlan second;
  second.args = {"velmora", "x"};
  second.services = {Service::SingleInstance, Service::GlobalShortcut};
  second.setup = [] {
    ADD_FAILURE() << "the second launch was set up";
    return Status();
  };
  TestDesktop later(std::move(second_options));
  const auto context_of_later = context();
  const auto status = later.run(context_of_later, std::move(second));
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(later.window_labels().empty());
  EXPECT_TRUE(later.initialised_services().empty());

  auto args = handed.get_future();
  ASSERT_EQ(args.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(args.get(), (std::vector<std::string>{"velmora", "x"}));
}

TEST(HeadlessServices, AFailingServiceStopsTheBuildBeforeAnyWindow) {
  TestDesktop desktop;
  desktop.set_service_failure(Service::Notifications, "no notification server");
  RunPlan plan;
  plan.services = {Service::WindowPositioner, Service::Notifications, Service::GlobalShortcut};
  const auto ctx = context();
  const auto status = desktop.run(ctx, std::move(plan));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "no notification server");
  EXPECT_EQ(desktop.initialised_services(), std::vector{Service::WindowPositioner});
  EXPECT_TRUE(desktop.window_labels().empty());
}

}  // namespace
}  // namespace velmora
