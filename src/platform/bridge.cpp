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
  if (state_->answered.exchange(true)) {
    return;
  }
  if (state_->deliver) {
    state_->deliver(std::move(answer));
  }
}

}  // namespace velmora
