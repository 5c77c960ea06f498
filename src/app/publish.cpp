/*
 * Publishes one Store snapshot to the tray, to an optional status.json export and to every page.
 * The helpers walk only the snapshot's accounts whose usage is an object, in list order, so the
 * tray title, tooltip, export and widget cells all cover the same accounts. publish awaits the
 * snapshot, then sets the tray texts and writes the export. Last, on the main thread, it emits the
 * state event and fits the widget.
 */
#include "app/publish.hpp"

#include <filesystem>
#include <system_error>

#include "app/floating_widget.hpp"
#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/home.hpp"
#include "base/whole_percent.hpp"
#include "bundle/identity.hpp"

namespace velmora {

namespace {

// An account's 5-hour percentage: its view's `session_percent` as any JSON number; 0 when it
// is missing or not a number.
double session_percent(const Json& usage) {
  const auto it = usage.find("session_percent");
  return it != usage.end() && it->is_number() ? whole_percent(it->get<double>()) : 0.0;
}

// A reset waits when usage has a non-empty `gifts` array, or a `juniper` that is the boolean true;
// any other type counts as none.
bool has_waiting_reset(const Json& usage) {
  const auto gifts = usage.find("gifts");
  const auto juniper = usage.find("juniper");
  return (gifts != usage.end() && gifts->is_array() && !gifts->empty()) ||
         (juniper != usage.end() && juniper->is_boolean() && juniper->get<bool>());
}

// The accounts of the snapshot whose `usage` is an object, in list order.
template <typename Visit>
void for_each_account_with_usage(const StateSnapshot& state, Visit visit) {
  const auto accounts = state.find("accounts");
  if (accounts == state.end() || !accounts->is_array()) {
    return;
  }
  for (const Json& account : *accounts) {
    const auto usage = account.find("usage");
    if (usage != account.end() && usage->is_object()) {
      visit(account, *usage);
    }
  }
}

// Empty when the key is missing or not a string, so an account without an email gives an empty
// email.
std::string text_of(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool setting_is(const StateSnapshot& state, std::string_view key, const Json& value) {
  const auto settings = state.find("settings");
  if (settings == state.end() || !settings->is_object()) {
    return false;
  }
  const auto it = settings->find(key);
  // Compared as JSON values, so a setting stored as the string "true" does not match the boolean
  // true.
  return it != settings->end() && *it == value;
}

Json export_object(const StateSnapshot& state, const std::string& title) {
  Json accounts = Json::array();
  for_each_account_with_usage(state, [&](const Json& account, const Json& usage) {
    const auto rows = usage.find("rows");
    accounts.push_back(Json{
        {"email", text_of(account, "email")},
        {"provider", text_of(account, "provider")},
        {"rows", rows != usage.end() ? *rows : Json(nullptr)},
        {"session_percent", session_percent(usage)},
    });
  });
  // `menubar` repeats the tray title, and `updated` is whole unix seconds at the time of the
  // export.
  return Json{{"accounts", std::move(accounts)}, {"menubar", title}, {"updated", now_secs()}};
}

// Writes ~/.velmora/status.json. Every failure skips the export and nothing more.
void write_export(const StateSnapshot& state, const std::string& title) {
  // Without a home directory there is nowhere to export to.
  const auto home = home_dir();
  if (!home) {
    return;
  }
  const auto folder = *home / ".velmora";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return;
  }
  // Replaced as one step, so a terminal status line never reads half a file.
  (void)replace_file(folder / "status.json", to_pretty(export_object(state, title)));
}

}  // namespace

TrayTexts tray_texts(const StateSnapshot& state) {
  // Compact only when the setting is exactly the string "compact"; missing settings give the
  // normal title.
  const bool compact = setting_is(state, "menubar", "compact");
  TrayTexts texts;
  texts.tooltip = std::string(kDisplayName);
  bool reset_waiting = false;
  for_each_account_with_usage(state, [&](const Json& account, const Json& usage) {
    const std::string percent = whole_percent_text(session_percent(usage));
    if (!texts.title.empty()) {
      // The separator goes only between parts: "C46 X81" when compact, "46% · 81%" otherwise.
      texts.title += compact ? " " : " \u00b7 ";
    }
    if (compact) {
      // Every provider other than "codex" is marked "C".
      texts.title += (text_of(account, "provider") == "codex" ? "X" : "C") + percent;
    } else {
      texts.title += percent + "%";
    }
    texts.tooltip += "\n" + text_of(account, "email") + ": phiên 5 giờ " + percent + "%";
    reset_waiting = reset_waiting || has_waiting_reset(usage);
  });
  if (reset_waiting) {
    texts.tooltip += "\nCó quà reset chờ nhận";
  }
  return texts;
}

Task<> publish(Store& store, Framework& framework) {
  const StateSnapshot state = co_await snapshot(store, framework.launch_at_login());
  const TrayTexts texts = tray_texts(state);
  // The tooltip is set only when setting the title succeeded.
  if (framework.set_tray_title(kTrayId, texts.title)) {
    (void)framework.set_tray_tooltip(kTrayId, texts.tooltip);
  }
  // The export is written only when json_export is exactly the JSON value true.
  if (setting_is(state, "json_export", true)) {
    write_export(state, texts.title);
  }
  // The floating widget takes the size of what its page is now told to show.
  framework.run_on_main_thread([&] {
    (void)framework.emit_to_all("state", state);
    fit_floating_widget(framework, state);
  });
}

}  // namespace velmora
