/*
 * Keeps each page call's reply to one answer and gives every call one route. The access tables
 * decide first, then the call goes to a built-in facility or the application's handler, or is
 * rejected with the bridge's texts.
 */
#include "platform/bridge.hpp"

#include <utility>

namespace velmora {

CommandReply::CommandReply(Deliver deliver) : state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

void CommandReply::resolve(Json value) const {
  answer(CommandAnswer(std::move(value)));
}

void CommandReply::reject(std::string text) const {
  answer(CommandAnswer(fail(std::move(text))));
}

bool CommandReply::answered() const {
  return state_->answered.load();
}

void CommandReply::answer(CommandAnswer answer) const {
  // exchange sets the flag and gives the old value in one atomic step, so of two threads answering
  // at once only the first delivers.
  if (state_->answered.exchange(true)) {
    return;
  }
  if (state_->deliver) {
    state_->deliver(std::move(answer));
  }
}

void route_page_call(const AccessControlTables& tables, CommandCall call,
                     const BuiltinHandler& builtin, const CommandHandler& handler) {
  const auto route =
      check_command_access(tables, call.name, CommandCaller{call.window, call.window, true});
  if (!route) {
    call.reply.reject(route.error().text);
    return;
  }
  if (route->target == CommandRoute::Target::Plugin) {
    // A true result means the callee took the call and answers it; false means it was not taken,
    // so it is rejected here.
    if (!builtin || !builtin(route->plugin, call)) {
      call.reply.reject(plugin_not_found_text(route->plugin));
    }
    return;
  }
  if (!handler || !handler(call)) {
    call.reply.reject(command_not_found_text(call.name));
  }
}

}  // namespace velmora
