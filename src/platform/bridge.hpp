#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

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

}  // namespace velmora
