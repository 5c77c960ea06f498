#include "shell/dispatcher.hpp"

#include <array>
#include <string_view>

#include "accounts/candidates.hpp"
#include "accounts/claims.hpp"
#include "accounts/refresh_all.hpp"
#include "app/snapshot.hpp"
#include "login/browser_login.hpp"
#include "platform/opener.hpp"
#include "shell/command_args.hpp"
#include "shell/popup.hpp"
#include "shell/settings_commands.hpp"
#include "shell/update.hpp"
#include "shell/windows.hpp"
#include "store/history.hpp"

namespace velmora {

namespace {

using MainBody = CommandAnswer (*)(App&, const CommandArgs&);
using TaskBody = Task<CommandAnswer> (*)(App&, CommandArgs);
// A task whose success ends the process: it answers only when it fails.
using EndingBody = Task<Status> (*)(App&, CommandArgs);

// A command runs either on the main thread, inside the dispatcher, or as a task of its own.
struct Command {
  std::string_view name;
  MainBody main = nullptr;
  TaskBody task = nullptr;
  EndingBody ending = nullptr;
};

// Main-thread commands.

CommandAnswer quit_app(App& app, const CommandArgs&) {
  app.framework.request_exit(0);
  return Json(nullptr);
}

CommandAnswer open_guide_command(App& app, const CommandArgs&) {
  return open_guide(app);
}

CommandAnswer hide_popup(App& app, const CommandArgs&) {
  if (app.framework.has_window(kPopupLabel)) {
    (void)app.framework.hide_window(kPopupLabel);
  }
  return Json(nullptr);
}

CommandAnswer get_history(App&, const CommandArgs&) {
  return load_history();
}

CommandAnswer open_external(App&, const CommandArgs& args) {
  auto url = args.text("url");
  if (!url) {
    return url.error();
  }
  // Only encrypted web addresses reach the browser; everything else is dropped unopened.
  if (url->starts_with("https://")) {
    (void)open_url(*url);
  }
  return Json(nullptr);
}

// Task commands.

Task<CommandAnswer> get_state(App& app, CommandArgs) {
  co_return co_await snapshot(app.store, app.framework.launch_at_login());
}

Task<CommandAnswer> set_autostart_command(App& app, CommandArgs args) {
  auto enabled = args.boolean("enabled");
  if (!enabled) {
    co_return enabled.error();
  }
  co_await set_autostart(app, *enabled);
  co_return Json(nullptr);
}

Task<CommandAnswer> update_settings_command(App& app, CommandArgs args) {
  auto settings = args.settings("settings");
  if (!settings) {
    co_return settings.error();
  }
  co_await update_settings(app, std::move(settings).value());
  co_return Json(nullptr);
}

Task<CommandAnswer> start_login_command(App& app, CommandArgs) {
  co_await start_login(app);
  co_return Json(nullptr);
}

Task<CommandAnswer> cancel_login_command(App& app, CommandArgs) {
  co_await cancel_login(app);
  co_return Json(nullptr);
}

Task<CommandAnswer> check_update(App& app, CommandArgs) {
  co_await run_update_check(app);
  co_return Json(nullptr);
}

Task<Status> install_update_command(App& app, CommandArgs) {
  return install_update(app);
}

Task<CommandAnswer> refresh(App& app, CommandArgs) {
  co_await refresh_all(app);
  co_return Json(nullptr);
}

Task<CommandAnswer> claim_gift_command(App& app, CommandArgs args) {
  auto id = args.text("id");
  if (!id) {
    co_return id.error();
  }
  auto grant_id = args.optional_text("grantId");
  if (!grant_id) {
    co_return grant_id.error();
  }
  co_await claim_gift(app, std::move(id).value(), std::move(grant_id).value());
  co_return Json(nullptr);
}

Task<CommandAnswer> add_candidate_command(App& app, CommandArgs args) {
  auto provider = args.text("provider");
  if (!provider) {
    co_return provider.error();
  }
  auto source = args.text("source");
  if (!source) {
    co_return source.error();
  }
  const Status added =
      co_await add_candidate(app, std::move(provider).value(), std::move(source).value());
  if (!added) {
    co_return added.error();
  }
  co_return Json(nullptr);
}

Task<CommandAnswer> remove_account_command(App& app, CommandArgs args) {
  auto id = args.text("id");
  if (!id) {
    co_return id.error();
  }
  co_await remove_account(app, std::move(id).value());
  co_return Json(nullptr);
}

// The commands whose bodies exist. A command not listed is rejected as not found.
constexpr std::array kCommands{
    Command{"get_state", nullptr, get_state},
    Command{"set_autostart", nullptr, set_autostart_command},
    Command{"update_settings", nullptr, update_settings_command},
    Command{"check_update", nullptr, check_update},
    Command{"install_update", nullptr, nullptr, install_update_command},
    Command{"refresh", nullptr, refresh},
    Command{"claim_gift", nullptr, claim_gift_command},
    Command{"add_candidate", nullptr, add_candidate_command},
    Command{"remove_account", nullptr, remove_account_command},
    Command{"start_login", nullptr, start_login_command},
    Command{"cancel_login", nullptr, cancel_login_command},
    Command{"quit_app", quit_app},
    Command{"open_guide", open_guide_command},
    Command{"hide_popup", hide_popup},
    Command{"get_history", get_history},
    Command{"open_external", open_external},
};

const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) {
      return &command;
    }
  }
  return nullptr;
}

void answer(const CommandReply& reply, CommandAnswer answer) {
  if (answer) {
    reply.resolve(std::move(answer).value());
  } else {
    reply.reject(answer.error().text);
  }
}

Task<> run_task_command(App& app, TaskBody body, CommandArgs args, CommandReply reply) {
  answer(reply, co_await body(app, std::move(args)));
}

Task<> run_ending_command(App& app, EndingBody body, CommandArgs args, CommandReply reply) {
  if (auto ended = co_await body(app, std::move(args)); !ended) {
    reply.reject(ended.error().text);
  }
}

}  // namespace

bool dispatch_command(App& app, CommandCall& call) {
  const Command* command = find_command(call.name);
  if (command == nullptr) {
    return false;
  }
  CommandArgs args(call.name, std::move(call.args));
  if (command->task != nullptr) {
    app.spawn(run_task_command(app, command->task, std::move(args), call.reply));
  } else if (command->ending != nullptr) {
    app.spawn(run_ending_command(app, command->ending, std::move(args), call.reply));
  } else {
    answer(call.reply, command->main(app, args));
  }
  return true;
}

}  // namespace velmora
