// What the pages cost on a desktop: the real program in a private desktop session (run it under
// scripts/session), three Claude accounts at 95 % served from loopback, a stand-in panel, and
// the figures read from /proc for the program and every process it started (the WebKit ones).
//
//   scripts/session build/test/bench/desktop_cost [passes] [showings]
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "fake_watcher_support.hpp"
#include "gtk/gtk_framework.hpp"
#include "gtk_harness_support.hpp"
#include "program_support.hpp"
#include "support/loopback_server.hpp"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kAccounts = 3;
constexpr double kPercent = 95.0;
// Where the tray is clicked, and so where the popup opens: centred under it, 370 x 600.
constexpr int kTrayX = 640;
constexpr int kTrayY = 30;
constexpr int kPopupLeft = kTrayX - 185;
// The refresh button in the popup's header, from the popup's top left corner.
constexpr int kRefreshX = 317;
constexpr int kRefreshY = 25;

// ---- /proc ----

std::string read_proc(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fields of /proc/<pid>/stat after the command name, counting from 1 as proc(5) does.
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string text = read_proc("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  if (close == std::string::npos) {
    return {};
  }
  std::vector<std::string> fields = {"", "", ""};  // pid, comm: not needed
  std::istringstream rest(text.substr(close + 2));
  for (std::string field; rest >> field;) {
    fields.push_back(field);
  }
  return fields;
}

std::string comm(pid_t pid) {
  std::string name = read_proc("/proc/" + std::to_string(pid) + "/comm");
  while (!name.empty() && name.back() == '\n') {
    name.pop_back();
  }
  return name;
}

// The program and every process below it.
std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const pid_t pid = std::stoi(name);
    const auto fields = stat_fields(pid);
    if (fields.size() > 4) {
      children[std::stoi(fields[4])].push_back(pid);
    }
  }
  std::vector<pid_t> all = {root};
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (pid_t child : children[all[i]]) {
      all.push_back(child);
    }
  }
  return all;
}

std::vector<pid_t> web_processes(pid_t root) {
  std::vector<pid_t> found;
  for (pid_t pid : tree(root)) {
    if (comm(pid).starts_with("WebKitWebProces")) {
      found.push_back(pid);
    }
  }
  return found;
}

// A "Name:   123 kB" line of a /proc file, in kB.
long kb_field(const std::string& text, const std::string& name) {
  const auto at = text.find("\n" + name + ":");
  if (at == std::string::npos) {
    return 0;
  }
  return std::strtol(text.c_str() + at + name.size() + 2, nullptr, 10);
}

double tree_pss_mib(pid_t root) {
  long kb = 0;
  for (pid_t pid : tree(root)) {
    kb += kb_field("\n" + read_proc("/proc/" + std::to_string(pid) + "/smaps_rollup"), "Pss");
  }
  return static_cast<double>(kb) / 1024.0;
}

double anon_mib(pid_t pid) {
  return static_cast<double>(
             kb_field("\n" + read_proc("/proc/" + std::to_string(pid) + "/status"), "RssAnon")) /
         1024.0;
}

double web_anon_mib(pid_t root) {
  double total = 0;
  for (pid_t pid : web_processes(root)) {
    total += anon_mib(pid);
  }
  return total;
}

// CPU time of the whole tree, in clock ticks.
long tree_ticks(pid_t root) {
  long ticks = 0;
  for (pid_t pid : tree(root)) {
    const auto fields = stat_fields(pid);
    if (fields.size() > 15) {
      ticks += std::stol(fields[14]) + std::stol(fields[15]);
    }
  }
  return ticks;
}

double cpu_percent(pid_t root, std::chrono::seconds span) {
  const long before = tree_ticks(root);
  const auto start = Clock::now();
  std::this_thread::sleep_for(span);
  const long after = tree_ticks(root);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return 100.0 * static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) /
         seconds;
}

// ---- the world ----

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  if (auto written = replace_file(path, text); !written) {
    std::cerr << "desktop_cost: " << written.error().text << "\n";
    std::exit(1);
  }
}

std::string iso_in(std::chrono::seconds from_now) {
  const std::time_t at = std::time(nullptr) + from_now.count();
  std::tm utc{};
  gmtime_r(&at, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000+00:00", &utc);
  return text;
}

// Accounts reading one Claude Code sign-in, whose usage the server puts at 95 %.
class World {
 public:
  World() {
    const std::string usage =
        Json{{"five_hour", {{"utilization", kPercent}, {"resets_at", iso_in(2h)}}},
             {"seven_day", {{"utilization", kPercent}, {"resets_at", iso_in(72h)}}}}
            .dump();
    server_.handle("/api/oauth/usage",
                   [this, usage](const httplib::Request&, httplib::Response& response) {
                     response.set_content(usage, "application/json");
                     usage_calls_.fetch_add(1);
                   });
    const std::string status =
        read_file(std::string(VELMORA_TEST_DATA_DIR) + "/providers/status_page.json").value_or("");
    server_.answer("/api/v2/status.json", 200, status);
    const auto credentials = program_data_dir().parent_path() / "claude-credentials.json";
    write_text(credentials, R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-bench",)"
                            R"("expiresAt":4102444800000}})");
    Json accounts = Json::array();
    for (int i = 0; i < kAccounts; ++i) {
      const std::string n = std::to_string(i + 1);
      accounts.push_back({{"id", "2f6c1a4e-0000-4000-8000-00000000000" + n},
                          {"email", "nguoi" + n + "@example.com"},
                          {"org_name", "Nhóm " + n},
                          {"org_uuid", "0b7d7a70-0000-4000-8000-00000000000" + n},
                          {"claude_code_source", "file:" + credentials.string()},
                          {"provider", "claude"},
                          {"codex_source", nullptr}});
    }
    write_text(program_data_dir() / "accounts.json", accounts.dump(2));
  }

  void settings(bool floating) {
    write_text(program_data_dir() / "settings.json", Json{{"floating", floating}}.dump());
  }

  std::map<std::string, std::optional<std::string>> environment() const {
    auto environment = loopback_endpoints();
    environment["VELMORA_CLAUDE_API_BASE"] = server_.url();
    environment["VELMORA_CLAUDE_STATUS_URL"] = server_.url("/api/v2/status.json");
    environment["VELMORA_CODEX_STATUS_URL"] = server_.url("/api/v2/status.json");
    return environment;
  }

  int usage_calls() const { return usage_calls_.load(); }

  // Waits until a pass that started after `before` calls has asked for every account.
  bool wait_for_pass(int before) {
    return eventually([&] { return usage_calls() >= before + kAccounts; }, 10s);
  }

 private:
  LoopbackServer server_;
  std::atomic<int> usage_calls_{0};
};

bool popup_shown(pid_t pid) {
  for (const auto& window : x_windows("Velmora", pid)) {
    if (window.viewable && window.width == 370 && window.height == 600) {
      return true;
    }
  }
  return false;
}

bool toggle(FakeWatcher& watcher, const std::string& item, pid_t pid, bool shown) {
  if (!watcher.call_item(item, "Activate", g_variant_new("(ii)", kTrayX, kTrayY))) {
    return false;
  }
  return eventually([&] { return popup_shown(pid) == shown; }, 10s);
}

// Whether a screen reader finds `words` in the program's windows.
bool reads(pid_t pid, const std::string& words) {
  return run_program({std::string(VELMORA_GTK_TOOLS) + "/atspi_texts.py", std::to_string(pid)})
             .out.find(words) != std::string::npos;
}

void click_refresh() {
  run_program({"xdotool", "mousemove", std::to_string(kPopupLeft + kRefreshX),
               std::to_string(kTrayY + kRefreshY), "click", "1"});
}

struct Figure {
  std::string name;
  std::string value;
  std::string goal;
};

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

int run(int passes, int showings) {
  if (!gtk::open_display()) {
    std::cerr << "desktop_cost: no display; run it under scripts/session\n";
    return 2;
  }
  World world;
  std::vector<Figure> figures;

  // 1. The popup and its passes, the floating widget off.
  {
    world.settings(false);
    FakeWatcher watcher;
    const auto start = Clock::now();
    Program program({}, world.environment());
    const auto item = watcher.wait_for_item();
    if (!item) {
      std::cerr << "desktop_cost: no tray item\n" << program.err();
      return 1;
    }
    const double tray_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!world.wait_for_pass(0)) {
      std::cerr << "desktop_cost: no refresh pass\n" << program.err();
      return 1;
    }
    std::this_thread::sleep_for(3s);
    const double pss_rest = tree_pss_mib(program.pid());
    const std::size_t web_rest = web_processes(program.pid()).size();

    const auto clicked = Clock::now();
    if (!toggle(watcher, *item, program.pid(), true)) {
      std::cerr << "desktop_cost: the popup did not show\n" << program.err();
      return 1;
    }
    const double shown_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
    // Read as a screen reader reads it, a few tenths of a second apart.
    const bool readable =
        eventually([&] { return reads(program.pid(), "nguoi1@example.com"); }, 10s);
    const double readable_ms =
        std::chrono::duration<double, std::milli>(Clock::now() - clicked).count();
    std::this_thread::sleep_for(3s);  // the entry animations end
    save_screenshot("desktop-cost-popup");
    const double pss_open = tree_pss_mib(program.pid());
    const double cpu_open = cpu_percent(program.pid(), 15s);
    const double cpu_hidden = [&] {
      toggle(watcher, *item, program.pid(), false);
      std::this_thread::sleep_for(1s);
      return cpu_percent(program.pid(), 10s);
    }();

    // Showings: each one publishes a state to the page.
    std::this_thread::sleep_for(400ms);
    const double anon_before_showings = web_anon_mib(program.pid());
    for (int i = 0; i < showings; ++i) {
      toggle(watcher, *item, program.pid(), true);
      std::this_thread::sleep_for(300ms);
      toggle(watcher, *item, program.pid(), false);
      std::this_thread::sleep_for(400ms);  // past the guard against the click that hid it
    }
    std::this_thread::sleep_for(3s);
    const double anon_after_showings = web_anon_mib(program.pid());

    // Passes from the popup's refresh button, each one published to the open page.
    toggle(watcher, *item, program.pid(), true);
    std::this_thread::sleep_for(2s);
    const double anon_before_passes = web_anon_mib(program.pid());
    int passes_done = 0;
    for (int i = 0; i < passes; ++i) {
      const int before = world.usage_calls();
      click_refresh();
      if (!world.wait_for_pass(before)) {
        break;
      }
      ++passes_done;
      std::this_thread::sleep_for(100ms);  // the page renders the published state
    }
    std::this_thread::sleep_for(3s);
    const double anon_after_passes = web_anon_mib(program.pid());
    const double pss_passes = tree_pss_mib(program.pid());

    figures.push_back({"start to tray registered (ms)", fixed(tray_ms, 0), "<= 200"});
    figures.push_back({"first showing, click to window on screen (ms)", fixed(shown_ms, 0), ""});
    figures.push_back({"first showing, click to accounts readable (ms)",
                       readable ? fixed(readable_ms, 0) : "never", "report"});
    figures.push_back(
        {"CPU, popup open, 3 accounts at 95 % (% of a core)", fixed(cpu_open, 2), "<= 1"});
    figures.push_back({"CPU, popup hidden (% of a core)", fixed(cpu_hidden, 2), ""});
    figures.push_back(
        {"web anon growth per showing (MiB, " + std::to_string(showings) + " showings)",
         fixed((anon_after_showings - anon_before_showings) / std::max(1, showings), 3), "<= 0.1"});
    figures.push_back(
        {"web anon growth per pass (MiB, " + std::to_string(passes_done) + " passes)",
         fixed((anon_after_passes - anon_before_passes) / std::max(1, passes_done), 3), "<= 0.1"});
    figures.push_back({"tree PSS, popup never opened (MiB)", fixed(pss_rest, 1), "report"});
    figures.push_back({"tree PSS, popup open (MiB)", fixed(pss_open, 1), "<= 150"});
    figures.push_back({"tree PSS, after the passes (MiB)", fixed(pss_passes, 1),
                       "<= " + fixed(pss_open + 20, 1)});
    figures.push_back({"web processes, popup never opened", std::to_string(web_rest), ""});
  }

  // 2. The floating widget on: how many web processes serve the pages.
  {
    world.settings(true);
    FakeWatcher watcher;
    const int calls = world.usage_calls();
    Program program({}, world.environment());
    const auto item = watcher.wait_for_item();
    if (!item || !world.wait_for_pass(calls)) {
      std::cerr << "desktop_cost: no start with the floating widget\n" << program.err();
      return 1;
    }
    std::this_thread::sleep_for(3s);
    figures.push_back({"web processes, floating widget on, popup never opened",
                       std::to_string(web_processes(program.pid()).size()), ""});
    toggle(watcher, *item, program.pid(), true);
    std::this_thread::sleep_for(3s);
    figures.push_back({"web processes, floating widget on, popup shown",
                       std::to_string(web_processes(program.pid()).size()), "1"});
    figures.push_back({"tree PSS, floating widget on, popup shown (MiB)",
                       fixed(tree_pss_mib(program.pid()), 1), "report"});
  }

  std::size_t width = 0;
  for (const auto& figure : figures) {
    width = std::max(width, figure.name.size());
  }
  std::printf("%-*s  %10s  %s\n", static_cast<int>(width), "figure", "value", "goal");
  for (const auto& figure : figures) {
    std::printf("%-*s  %10s  %s\n", static_cast<int>(width), figure.name.c_str(),
                figure.value.c_str(), figure.goal.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace velmora::testing

int main(int argc, char** argv) {
  const int passes = argc > 1 ? std::atoi(argv[1]) : 300;
  const int showings = argc > 2 ? std::atoi(argv[2]) : 60;
  return velmora::testing::run(passes, showings);
}
