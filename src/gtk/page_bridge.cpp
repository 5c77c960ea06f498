/*
 * Carries calls between pages and the application. on_script_message accepts a message only from a
 * known window showing an app-origin page, parks its answer callback under a fresh id, parses the
 * call and hands it to the access-control router. The router's event and window plugins are
 * answered in place by run_builtin. A reply may come from any thread; it reaches the parked
 * callback on the main thread, and each id is answered at most once. emit_to_all runs an event
 * script in every page that listens for the event. run_page_script runs a script function in a
 * page from another thread and waits for its JSON result.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <future>
#include <memory>

#include "bundle/access_control.hpp"
#include "bundle/bundle.hpp"
#include "gtk/bridge_script.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/gtk_framework.hpp"
#include "gtk/page_scheme.hpp"
#include "gtk/signal.hpp"
#include "gtk/web_window.hpp"
#include "platform/bridge.hpp"

namespace velmora::gtk {

namespace {

// After this wait the caller gets a failure. The script may still finish later, and its result
// then goes into a promise nobody reads.
constexpr auto kPageScriptLimit = std::chrono::seconds(30);

// A missing key or a value that is not an integer (3.5, "3") gives nullopt, so callers report bad
// arguments instead of throwing.
std::optional<std::int64_t> integer_arg(const Json& args, const char* key) {
  if (!args.contains(key) || !args[key].is_number_integer()) {
    return std::nullopt;
  }
  return args[key].get<std::int64_t>();
}

}  // namespace

Status GtkFramework::emit_to_all(std::string_view event, const Json& payload) {
  // The script is built once on the calling thread. The loop over windows_ and listeners runs only
  // on the main thread, and the result is always an empty status.
  const std::string script = event_script(event, payload);
  return on_main<Status>([&]() -> Status {
    for (auto& [label, window] : windows_) {
      // Windows without a view are skipped, and evaluation results are discarded (no callback).
      if (window->view == nullptr) {
        continue;
      }
      const bool listening =
          std::any_of(window->listeners.begin(), window->listeners.end(),
                      [&](const auto& listener) { return listener.second == event; });
      if (listening) {
        webkit_web_view_evaluate_javascript(window->view, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      }
    }
    return {};
  });
}

void GtkFramework::on_script_message(const std::string& label, const std::string& message,
                                     std::function<void(std::string)> answer) {
  WebWindow* window = find_window(label);
  // An unknown label is dropped without an answer, like a foreign origin below.
  if (window == nullptr) {
    return;
  }
  // Only the application's own pages may call; anything else is dropped unanswered.
  const char* uri = webkit_web_view_get_uri(window->view);
  if (uri == nullptr || !is_app_origin(uri)) {
    return;
  }
  // The callback waits in pending_answers_ under its id until deliver takes it out. Erasing the
  // entry before the call makes a second reply for the same id find nothing.
  const std::uint64_t id = next_answer_id_++;
  pending_answers_.emplace(id, std::move(answer));
  CommandReply reply([this, id](CommandAnswer value) {
    // The answer text is made on the replying thread. The map lookup and the page callback run
    // only on the main thread.
    auto deliver = [this, id, text = answer_text(value)] {
      const auto it = pending_answers_.find(id);
      if (it == pending_answers_.end()) {
        return;
      }
      auto answer_page = std::move(it->second);
      pending_answers_.erase(it);
      answer_page(text);
    };
    if (main_thread_.is_main_thread()) {
      deliver();
    } else {
      (void)main_thread_.post(std::move(deliver));
    }
  });
  auto call = parse_page_call(message);
  if (!call) {
    // A message that does not parse still gets an answer, a rejection through the same reply.
    reply.reject(call.error().text);
    return;
  }
  route_command(*window, std::move(call->name), std::move(call->args), reply);
}

void GtkFramework::route_command(WebWindow& window, std::string name, JsonDocument args,
                                 CommandReply reply) {
  // Returns false for any plugin other than event and window. Otherwise it answers the call itself
  // and returns true.
  const auto builtin = [this, &window](const std::string& plugin, CommandCall& call) {
    if (plugin != "event" && plugin != "window") {
      return false;
    }
    auto answer = run_builtin(window, plugin, call.name, call.args.value);
    if (answer) {
      call.reply.resolve(std::move(*answer));
    } else {
      call.reply.reject(answer.error().text);
    }
    return true;
  };
  route_page_call(bundle_->access_control,
                  CommandCall{std::move(name), std::move(args), window.label, std::move(reply)},
                  builtin, plan_.on_command);
}

CommandAnswer GtkFramework::run_builtin(WebWindow& window, const std::string& plugin,
                                        const std::string& name, const Json& args) {
  // The command is the text after the first '|'. Without a '|', find gives npos, npos + 1 wraps to
  // 0 and the whole name is used; "a|listen" gives "listen".
  const std::string_view command = std::string_view(name).substr(name.find('|') + 1);
  if (plugin == "event") {
    if (command == "listen") {
      const auto handler = integer_arg(args, "handler");
      if (!args.contains("event") || !args["event"].is_string() || !handler) {
        return fail("invalid args for command " + name + ": needs `event` and `handler`");
      }
      // A handler id that is already listening is pointed at the new event. The id is echoed back
      // as the result.
      window.listeners[*handler] = args["event"].get<std::string>();
      return Json(*handler);
    }
    if (command == "unlisten") {
      const auto handler = integer_arg(args, "eventId");
      if (!handler) {
        return fail("invalid args for command " + name + ": needs `eventId`");
      }
      // Unlistening an unknown id is no error and still answers null.
      window.listeners.erase(*handler);
      return Json(nullptr);
    }
    return fail(command_not_found_text(name));
  }
  if (plugin == "window") {
    if (command == "start_dragging") {
      // Dragging needs a press recorded on this window. Its root coordinates are rounded to whole
      // pixels for GTK.
      if (!window.last_press) {
        return fail("no press to move the window from");
      }
      const PressPoint& press = *window.last_press;
      gtk_window_begin_move_drag(GTK_WINDOW(window.window), static_cast<gint>(press.button),
                                 static_cast<gint>(std::lround(press.root_x)),
                                 static_cast<gint>(std::lround(press.root_y)), press.time);
      return Json(nullptr);
    }
    if (command == "internal_toggle_maximize") {
      GtkWindow* gtk_window = GTK_WINDOW(window.window);
      // Only a resizable window toggles; otherwise nothing changes and the call still succeeds.
      if (gtk_window_get_resizable(gtk_window)) {
        if (gtk_window_is_maximized(gtk_window)) {
          gtk_window_unmaximize(gtk_window);
        } else {
          gtk_window_maximize(gtk_window);
        }
      }
      return Json(nullptr);
    }
    return fail(command_not_found_text(name));
  }
  return fail(plugin_not_found_text(plugin));  // not reached: the router asks only for these two
}

Result<Json> GtkFramework::run_page_script(std::string_view label, const std::string& body) {
  // The promise is shared so that the async callback's copy keeps it alive after this function has
  // returned on timeout.
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto result = promise->get_future();
  const bool ran = main_thread_.invoke([&] {
    WebWindow* window = find_window(label);
    if (window == nullptr) {
      promise->set_value(no_window(label));
      return;
    }
    ensure_page(*window);
    // A heap copy of the shared pointer is the callback's user data. The callback adopts it into a
    // unique_ptr, so the copy is freed on every path out of it.
    auto* waiting = new std::shared_ptr<std::promise<Result<Json>>>(promise);
    webkit_web_view_call_async_javascript_function(
        window->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr,
        nullptr,
        +[](GObject* source, GAsyncResult* async_result, gpointer data) {
          std::unique_ptr<std::shared_ptr<std::promise<Result<Json>>>> owner(
              static_cast<std::shared_ptr<std::promise<Result<Json>>>*>(data));
          GError* raw_error = nullptr;
          auto value =
              GObjectPtr<JSCValue>::adopt(webkit_web_view_call_async_javascript_function_finish(
                  WEBKIT_WEB_VIEW(source), async_result, &raw_error));
          GErrorPtr error(raw_error);
          // A script error becomes a failure with WebKit's message. An undefined or missing value
          // becomes JSON null. Any other value is serialised by JSC and parsed again, and missing
          // text counts as "null".
          if (error) {
            (*owner)->set_value(fail(error->message));
            return;
          }
          if (!value || jsc_value_is_undefined(value.get())) {
            (*owner)->set_value(Json(nullptr));
            return;
          }
          GCharPtr text(jsc_value_to_json(value.get(), 0));
          auto parsed = parse_json_document(text ? text.get() : "null");
          (*owner)->set_value(parsed ? Result<Json>(parsed->value) : Result<Json>(parsed.error()));
        },
        waiting);
  });
  // When the loop has ended, the job never ran and nothing will set the promise, so there is no
  // wait.
  if (!ran) {
    return loop_ended();
  }
  if (result.wait_for(kPageScriptLimit) != std::future_status::ready) {
    return fail("the page script did not finish");
  }
  return result.get();
}
}  // namespace velmora::gtk
