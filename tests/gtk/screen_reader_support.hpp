#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "program_support.hpp"

namespace velmora::testing::screen_reader {

// One object of a program's windows as AT-SPI tells it to a screen reader, with its place on
// the screen.
struct ScreenObject {
  std::string role;
  std::string name;
  std::string text;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  bool contains(const std::string& words) const;
  bool same_place(const ScreenObject& other) const;
};

// Every object of the process's windows, as tests/gtk/tools/atspi_texts.py reads them.
std::vector<ScreenObject> objects(pid_t pid);

// The shown objects of `role` whose name or text holds `words`, top to bottom.
std::vector<ScreenObject> shown(pid_t pid, const std::string& role, const std::string& words = "");

// The `nth` of those objects (from 0), once two looks in a row find it in the same place: a
// pointer aimed at a sheet still sliding in would miss. None when nothing comes to rest within
// two minutes: on a busy machine one look can take seconds.
std::optional<ScreenObject> shown_at_rest(pid_t pid, const std::string& role,
                                          const std::string& words = "", std::size_t nth = 0);

// Whether any shown object of the process's windows holds `words` in its name or text.
bool shows_text(pid_t pid, const std::string& words);

// Connects to the process as a screen reader does on starting, which has the process describe
// every object it keeps; gives how many there are, or none when it does not answer.
std::optional<int> kept_objects(pid_t pid);

// A screen reader that stays connected to the process, so that the process tells it of every
// change, until it leaves.
class ConnectedReader {
 public:
  explicit ConnectedReader(pid_t pid);
  // Whether the process has answered it.
  bool connected();
  // Disconnects; true once the accessibility bus has forgotten the reader.
  bool leave();

 private:
  Program reader_;
};

// The objects from the window down to the one that holds the keyboard focus (without texts);
// empty when nothing of the process holds it.
std::vector<ScreenObject> focus_path(pid_t pid);

// Whether the focus lies inside an object of `role` named `name` (the object itself included).
bool focus_within(const std::vector<ScreenObject>& path, const std::string& role,
                  const std::string& name);

}  // namespace velmora::testing::screen_reader
