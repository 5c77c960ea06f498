#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "bundle/access_control.hpp"

namespace velmora {

// The answer to one call of a page: a JSON value, or a rejection whose text the page's promise
// rejects with.
using CommandAnswer = Result<Json>;

// Answers one call of a page, from any thread. The first answer goes to the page; any later one
// is dropped, so a call is never answered twice. Copies share the one call.
class CommandReply {
 public:
  using Deliver = std::function<void(CommandAnswer)>;

  explicit CommandReply(Deliver deliver);

  void resolve(Json value) const;
  void reject(std::string text) const;
  bool answered() const;

 private:
  struct State {
    std::atomic<bool> answered{false};
    Deliver deliver;
  };
  void answer(CommandAnswer answer) const;

  std::shared_ptr<State> state_;
};

// One call of a bridge command by a page.
struct CommandCall {
  std::string name;
  JsonDocument args;   // the page's argument object, with any repeated keys noted
  std::string window;  // label of the calling window
  CommandReply reply;
};

// The application's handler of every command that is not one of the framework's own. Runs on
// the main thread; gives false when the name is none of its commands, and the bridge then
// rejects the call.
using CommandHandler = std::function<bool(CommandCall&)>;

// A backend's own built-in facilities: takes a call to the facility named `plugin`, or gives
// false when the backend has no such facility.
using BuiltinHandler = std::function<bool(const std::string& plugin, CommandCall&)>;

// The bridge's one route for a page's call, the same in every backend: the access tables
// decide first; an allowed built-in command goes to `builtin`, an own command to `handler`; a
// refusal, a missing facility and an unknown name are answered with the bridge's texts. Main
// thread; the call is answered now or later, exactly once.
void route_page_call(const AccessControlTables& tables, CommandCall call,
                     const BuiltinHandler& builtin, const CommandHandler& handler);

}  // namespace velmora
