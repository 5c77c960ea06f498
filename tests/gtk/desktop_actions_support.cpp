#include "desktop_actions_support.hpp"

#include <sstream>
#include <vector>

#include "gtk_harness_support.hpp"

namespace velmora::testing {

namespace {

// Where the pointer is, as "x,y".
std::string pointer_place() {
  std::istringstream lines(run_program({"xdotool", "getmouselocation", "--shell"}).out);
  std::string x;
  std::string y;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("X=", 0) == 0) {
      x = line.substr(2);
    } else if (line.rfind("Y=", 0) == 0) {
      y = line.substr(2);
    }
  }
  return x + "," + y;
}

}  // namespace

void click(int x, int y, int button) {
  std::vector<std::string> command = {"xdotool"};
  // A synchronous move waits until the pointer has left where it was, so with the pointer
  // already on the spot it would wait out its whole time-out.
  if (pointer_place() != std::to_string(x) + "," + std::to_string(y)) {
    command.insert(command.end(), {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
  }
  command.insert(command.end(), {"click", std::to_string(button)});
  run_program(command);
}

void click(const screen_reader::ScreenObject& object, int button) {
  click(object.x + object.width / 2, object.y + object.height / 2, button);
}

void key(const std::string& name) {
  run_program({"xdotool", "key", name});
}

}  // namespace velmora::testing
