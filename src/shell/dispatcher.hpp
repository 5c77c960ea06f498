#pragma once

#include "app/app.hpp"
#include "platform/bridge.hpp"

namespace velmora {

// The handler of every bridge command that is not one of the framework's own. Finds the command
// by its exact name; runs a main-thread command at once and answers, or spawns a task command
// that answers when it ends. Gives false for a name that is none of the commands, which the
// bridge then rejects. Runs on the main thread.
bool dispatch_command(App& app, CommandCall& call);

}  // namespace velmora
