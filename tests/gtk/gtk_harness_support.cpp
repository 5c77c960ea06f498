/*
 * Test helpers for the GTK backend: polling waits, the page bundle a harness serves, a harness
 * that runs the application shell on a thread of its own, and X11 probes made by running xdotool,
 * xwininfo and xprop as child programs and reading their text. The harness constructor sets
 * loopback endpoints, builds the framework and App, then starts a thread that opens the display
 * and runs the framework. That thread reports through two promises: running_ carries the setup
 * hook's result, or false when the run ends without it, and ended_ carries the run's outcome or
 * the display error. The test thread reads both through shared futures, and the destructor
 * requests exit before detaching the thread.
 */
#include "gtk_harness_support.hpp"

#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "program_support.hpp"
#include "shell/dispatcher.hpp"
#include "shell/popup.hpp"
#include "shell/startup.hpp"
#include "support/test_desktop.hpp"

// Handed to posix_spawnp so that children inherit this process's environment, including the
// variables use_loopback_endpoints sets.
extern char** environ;

namespace velmora::testing {

// Checks before each sleep, so a condition already true returns at once, and done always runs at
// least once, even with a zero limit. With a 100 ms limit, the looks fall at about 0, 50 and 100
// ms.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Unlike eventually, this fails at the first false look. The last look after the loop means a
// condition that breaks right at the one-second mark still fails.
bool stays(const std::function<bool()>& holds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < until) {
    if (!holds()) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return holds();
}

// The Application set bundles the embedded files directly. The Test set packs the test folder,
// with probe.js admitted by hash.
TestPages::TestPages(PageSet set) {
  if (set == PageSet::Application) {
    auto context = build_bundle(embedded_web_files());
    if (!context) {
      throw std::runtime_error(context.error().text);
    }
    context_ = std::move(*context);
    return;
  }
  const std::vector<std::string> scripts = {"probe.js"};
  auto packed = pack_web_folder(VELMORA_GTK_TEST_PAGES, scripts);
  if (!packed) {
    throw std::runtime_error(packed.error().text);
  }
  packed_ = std::move(*packed);
  // These entries hold pointers and string views into packed_'s storage, so packed_ must not be
  // changed or moved after this.
  for (const auto& file : packed_.compressed_files) {
    files_.push_back(EmbeddedFile{
        file.key, {reinterpret_cast<const unsigned char*>(file.bytes.data()), file.bytes.size()}});
  }
  for (const auto& hash : packed_.global_hashes) {
    global_hashes_.push_back(hash);
  }
  for (const auto& key : packed_.page_keys) {
    // Each page gets an empty per-page hash list; only the global hashes from packing are
    // supplied.
    pages_.push_back(CspHashList{key, {}});
  }
  auto context = build_bundle(AssetTable{files_, global_hashes_, pages_});
  if (!context) {
    throw std::runtime_error(context.error().text);
  }
  context_ = std::move(*context);
}

// The comma operator runs use_loopback_endpoints before the framework is constructed. Members are
// initialised in declaration order (pages_, framework_, app_), so app_ can take *framework_.
GtkAppHarness::GtkAppHarness(const std::string& update_manifest_url, PageSet pages)
    : pages_(pages),
      framework_(
          (use_loopback_endpoints(update_manifest_url), std::make_unique<gtk::GtkFramework>())),
      app_(std::make_unique<App>(*framework_, [] { return now_ms(); })) {
  // Shared futures let wait_until_running and wait_for_exit call get() more than once, which a
  // plain future forbids.
  running_future_ = running_.get_future().share();
  ended_future_ = ended_.get_future().share();
  main_ = std::thread([this] {
    // On a display failure, both promises are set at once, so neither wait runs to its timeout.
    if (auto display = gtk::open_display(); !display) {
      running_.set_value(false);
      ended_.set_value(display.error());
      return;
    }
    App& app = *app_;
    RunPlan plan;
    plan.args = {"velmora-test"};
    // Reads back the address use_loopback_endpoints put into the environment in the constructor.
    plan.update_manifest_url = endpoints_from_environment().update_manifest_url;
    // As the application registers them, less the single-instance guard: tests run side by side.
    plan.services = {Service::WindowPositioner, Service::LaunchAtLogin, Service::Notifications,
                     Service::Updater, Service::GlobalShortcut};
    plan.on_shortcut = [&app](const Shortcut& shortcut, ShortcutState state) {
      on_shortcut(app, shortcut, state);
    };
    plan.on_command = [&app](CommandCall& call) { return dispatch_command(app, call); };
    // The setup hook is what fulfils running_, with whether setup succeeded.
    plan.setup = [this, &app] {
      auto done = setup(app, false);
      running_.set_value(done.ok());
      return done;
    };
    auto outcome = framework_->run(pages_.context(), std::move(plan));
    // If setup never ran, running_ is still empty and this reports false. If it ran, set_value
    // throws future_error, which is swallowed.
    try {
      running_.set_value(false);
    } catch (const std::future_error&) {
      // The setup hook ran.
    }
    ended_.set_value(std::move(outcome));
    // WebKit's clean-up at the end of the thread that ran it waits for that thread's own run
    // loop and never finishes, as on the program's main thread, which never ends before the
    // process: this thread stays until the process exits.
    for (;;) {
      pause();
    }
  });
}

// Overwrites with setenv's last argument 1. An empty URL leaves any earlier
// VELMORA_UPDATE_MANIFEST_URL in place.
void use_loopback_endpoints(const std::string& update_manifest_url) {
  for (const auto& [name, value] : loopback_endpoints()) {
    setenv(name.c_str(), value->c_str(), 1);
  }
  if (!update_manifest_url.empty()) {
    setenv("VELMORA_UPDATE_MANIFEST_URL", update_manifest_url.c_str(), 1);
  }
}

// The thread ends in an endless pause loop and cannot be joined, so it is detached after up to 30
// s for the outcome. app_ is released before framework_, which it was built on.
GtkAppHarness::~GtkAppHarness() {
  framework_->request_exit(0);
  (void)ended_future_.wait_for(std::chrono::seconds(30));
  main_.detach();
  app_.reset();
  framework_.reset();
}

// False on a 30 s timeout as well as when setup failed or the run ended before setup.
bool GtkAppHarness::wait_until_running() {
  if (running_future_.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return false;
  }
  return running_future_.get();
}

// A script error or any value other than true counts as not ready yet; polling lasts eventually's
// default 20 s.
bool GtkAppHarness::wait_for_page(const std::string& label) {
  return eventually([&] {
    auto ready = script(label, "return !!(window.probe && window.probe.listening);");
    return ready && *ready == Json(true);
  });
}

Result<Json> GtkAppHarness::script(const std::string& label, const std::string& body) {
  return framework_->run_page_script(label, body);
}

void GtkAppHarness::on_main(const std::function<void()>& work) {
  framework_->run_on_main_thread(work);
}

std::optional<Result<int>> GtkAppHarness::wait_for_exit(std::chrono::seconds limit) {
  if (ended_future_.wait_for(limit) != std::future_status::ready) {
    return std::nullopt;
  }
  return ended_future_.get();
}

// Only standard output is captured; standard error goes where this process's goes. On a pipe
// failure, the result is the default: status -1 and no output.
ProgramOutput run_program(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> args;
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must close its write end, or read would never see end of file.
  close(pipe_fds[1]);
  ProgramOutput output;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    output.out.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  // When spawning failed, no child exists to wait for, so status stays -1.
  if (spawned != 0) {
    return output;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1.
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

namespace {

// Gives the first integer after the label, spaces allowed, or 0 when none is found; for example,
// "Width: 370" with label "Width:" gives 370.
int number_after(const std::string& text, const std::string& label) {
  const std::regex pattern(label + R"(\s*(-?\d+))");
  std::smatch match;
  return std::regex_search(text, match, pattern) ? std::stoi(match[1]) : 0;
}

}  // namespace

std::vector<XWindow> x_windows(const std::string& title, int pid) {
  std::vector<std::string> search = {"xdotool", "search"};
  if (pid != 0) {
    search.insert(search.end(), {"--pid", std::to_string(pid)});
  }
  // Anchored so only windows whose whole name is the title match.
  search.insert(search.end(), {"--name", "^" + title + "$"});
  std::istringstream ids(run_program(search).out);
  std::vector<XWindow> windows;
  for (std::string id; std::getline(ids, id);) {
    if (id.empty()) {
      continue;
    }
    XWindow window;
    window.id = id;
    const std::string info = run_program({"xwininfo", "-id", id}).out;
    window.x = number_after(info, "Absolute upper-left X:");
    window.y = number_after(info, "Absolute upper-left Y:");
    window.width = number_after(info, "Width:");
    window.height = number_after(info, "Height:");
    // xwininfo prints "Map State: IsViewable" for a mapped, visible window.
    window.viewable = info.find("IsViewable") != std::string::npos;
    window.net_wm_state = run_program({"xprop", "-id", id, "_NET_WM_STATE"}).out;
    window.motif_hints = run_program({"xprop", "-id", id, "_MOTIF_WM_HINTS"}).out;
    windows.push_back(window);
  }
  return windows;
}

bool popup_on_screen(int pid) {
  const auto windows = x_windows("Velmora", pid);
  return std::any_of(windows.begin(), windows.end(), [](const XWindow& window) {
    return window.viewable && window.width == 370 && window.height == 600;
  });
}

Status stop_window_manager() {
  const char* manager = std::getenv("VELMORA_SESSION_WM_PID");
  if (manager == nullptr) {
    return fail("the session runs no window manager");
  }
  const std::string process = "/proc/" + std::string(manager) + "/status";
  kill(std::stoi(manager), SIGTERM);
  // Gone, or a zombie that scripts/session has yet to reap.
  if (!eventually([&] {
        // A process gone from /proc makes read_file fail, which reads as empty; "State:\tZ" is the
        // zombie state line.
        const std::string status = read_file(process).value_or("");
        return status.empty() || status.find("State:\tZ") != std::string::npos;
      })) {
    return fail("the window manager " + std::string(manager) + " did not end");
  }
  return {};
}

// The folder is created if missing, and the path is returned even when the capture failed and
// nothing was written.
std::filesystem::path save_screenshot(const std::string& name) {
  const std::filesystem::path folder = VELMORA_GTK_ARTIFACTS_DIR;
  std::filesystem::create_directories(folder);
  const auto path = folder / (name + ".png");
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                               gdk_window_get_height(root));
  if (shot != nullptr) {
    gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
  }
  return path;
}

// Compares the raw bytes of the whole root window. Each look replaces before, so consecutive looks
// are compared, about 300 ms apart (the 250 ms sleep plus eventually's 50 ms).
bool screen_settles(std::chrono::seconds limit) {
  GdkWindow* root = gdk_get_default_root_window();
  const auto look = [&] {
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    std::string pixels;
    if (shot != nullptr) {
      pixels.assign(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(shot)),
                    gdk_pixbuf_get_byte_length(shot));
      g_object_unref(shot);
    }
    return pixels;
  };
  std::string before = look();
  return eventually(
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        std::string now = look();
        const bool still = now == before;
        before = std::move(now);
        return still;
      },
      limit);
}

}  // namespace velmora::testing
