#pragma once

#include <string>

#include "screen_reader_support.hpp"

namespace velmora::testing {

// What a user does on the desktop, made with xdotool: pointer clicks and keys.

// Moves the pointer to the point and clicks `button` there (1 left, 3 right).
void click(int x, int y, int button = 1);

// Clicks the middle of an object a screen reader found.
void click(const screen_reader::ScreenObject& object, int button = 1);

// Presses and releases a key, named as xdotool names them ("Return", "shift+Tab").
void key(const std::string& name);

}  // namespace velmora::testing
