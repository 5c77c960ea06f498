#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "base/result.hpp"
#include "bundle/asset_packing.hpp"
#include "bundle/bundle.hpp"
#include "gtk/gtk_framework.hpp"

namespace velmora::testing {

// Waits until `done` holds, checking every 50 ms; false when `limit` passed first.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

// Whether `holds` holds now and all through the next second, looked at every 50 ms: what a user
// would still see a moment later ("eventually shown" is not "stays shown").
bool stays(const std::function<bool()>& holds);

// Which pages a harness serves: the test pages of tests/gtk/pages, or the application's own.
enum class PageSet { Test, Application };

// The application context around the test pages of tests/gtk/pages (the scripts admitted by
// hash, the inline script of index.html not), or around the application's own pages.
class TestPages {
 public:
  explicit TestPages(PageSet set = PageSet::Test);
  const Bundle& context() const { return context_; }

 private:
  PackedWebFiles packed_;
  std::vector<EmbeddedFile> files_;
  std::vector<std::string_view> global_hashes_;
  std::vector<CspHashList> pages_;
  Bundle context_;
};

// Points every provider and update address of this process at loopback (see
// loopback_endpoints()), so that the shell's start-up refresh and update check stay on this
// machine; `update_manifest_url`, when given, is the loopback manifest the update check reads.
void use_loopback_endpoints(const std::string& update_manifest_url = {});

// The GTK backend running the application shell (the real dispatcher, setup hook and handlers)
// in this process, on a main thread of its own, over the test pages. The test thread acts as
// the worker threads do.
class GtkAppHarness {
 public:
  // `update_manifest_url`: as use_loopback_endpoints() takes it.
  explicit GtkAppHarness(const std::string& update_manifest_url = {},
                         PageSet pages = PageSet::Test);
  GtkAppHarness(const GtkAppHarness&) = delete;
  GtkAppHarness& operator=(const GtkAppHarness&) = delete;
  ~GtkAppHarness();

  gtk::GtkFramework& framework() { return *framework_; }
  const Bundle& context() const { return pages_.context(); }
  App& app() { return *app_; }

  // Waits until the setup hook has run; false when the run ended first.
  bool wait_until_running();
  // Waits until the window's page has loaded its probe and listens to `state`.
  bool wait_for_page(const std::string& label);
  // Runs a script body (an async function body) in the window's page.
  Result<Json> script(const std::string& label, const std::string& body);
  // Runs `work` on the main thread and waits for it.
  void on_main(const std::function<void()>& work);
  // Waits for the run to end by itself and gives its outcome.
  std::optional<Result<int>> wait_for_exit(std::chrono::seconds limit = std::chrono::seconds(20));

 private:
  TestPages pages_;
  std::unique_ptr<gtk::GtkFramework> framework_;
  std::unique_ptr<App> app_;
  std::promise<bool> running_;
  std::shared_future<bool> running_future_;
  std::promise<Result<int>> ended_;
  std::shared_future<Result<int>> ended_future_;
  std::thread main_;
};

// Runs a program to its end and gives its exit status and standard output.
struct ProgramOutput {
  int status = -1;
  std::string out;
};
ProgramOutput run_program(const std::vector<std::string>& argv);

// X11 facts about the top-level windows titled `title` whose client is process `pid` (0: any).
struct XWindow {
  std::string id;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
  std::string net_wm_state;  // the _NET_WM_STATE property as xprop prints it
  std::string motif_hints;   // the _MOTIF_WM_HINTS property as xprop prints it
};
std::vector<XWindow> x_windows(const std::string& title, int pid = 0);

// Whether the program `pid`'s popup, its 370 × 600 window, is on the screen.
bool popup_on_screen(int pid);

// Ends the session's window manager (scripts/session names it in VELMORA_SESSION_WM_PID) and
// waits until it has gone.
Status stop_window_manager();

// Saves the whole screen as a PNG file under the artefacts folder; gives its path.
std::filesystem::path save_screenshot(const std::string& name);

// Waits until the screen stops changing (two looks a quarter of a second apart see the same
// pixels): the pages have drawn and their animations have ended. False when something still
// moves after `limit`, as a spinner does.
bool screen_settles(std::chrono::seconds limit = std::chrono::seconds(20));

}  // namespace velmora::testing
