#include "screen_reader_support.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "gtk_harness_support.hpp"

namespace velmora::testing::screen_reader {

namespace {

// The tab-separated lines of a tool: `texts` says whether a text column follows the name.
std::vector<ScreenObject> read_lines(const std::string& output, bool texts) {
  const std::size_t columns = texts ? 7 : 6;
  std::vector<ScreenObject> found;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) {
      fields.push_back(cell);
    }
    if (fields.size() != columns) {
      continue;
    }
    const std::size_t at = texts ? 3 : 2;
    found.push_back({fields[0], fields[1], texts ? fields[2] : "", std::stoi(fields[at]),
                     std::stoi(fields[at + 1]), std::stoi(fields[at + 2]),
                     std::stoi(fields[at + 3])});
  }
  return found;
}

std::string tool(const std::string& name) {
  return std::string(VELMORA_GTK_TOOLS) + "/" + name;
}

}  // namespace

bool ScreenObject::contains(const std::string& words) const {
  return name.find(words) != std::string::npos || text.find(words) != std::string::npos;
}

bool ScreenObject::same_place(const ScreenObject& other) const {
  return role == other.role && name == other.name && x == other.x && y == other.y &&
         width == other.width && height == other.height;
}

std::vector<ScreenObject> objects(pid_t pid) {
  return read_lines(run_program({tool("atspi_texts.py"), std::to_string(pid)}).out, true);
}

std::vector<ScreenObject> shown(pid_t pid, const std::string& role, const std::string& words) {
  std::vector<ScreenObject> found;
  for (auto& object : objects(pid)) {
    if (object.role == role && object.width > 0 && object.contains(words)) {
      found.push_back(std::move(object));
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const ScreenObject& a, const ScreenObject& b) { return a.y < b.y; });
  return found;
}

std::optional<ScreenObject> shown_at_rest(pid_t pid, const std::string& role,
                                          const std::string& words, std::size_t nth) {
  std::optional<ScreenObject> found;
  std::optional<ScreenObject> before;
  const bool resting = eventually(
      [&] {
        auto objects = shown(pid, role, words);
        found = nth < objects.size() ? std::optional(std::move(objects[nth])) : std::nullopt;
        const bool same = found && before && found->same_place(*before);
        before = found;
        return same;
      },
      std::chrono::seconds(120));
  return resting ? found : std::nullopt;
}

bool shows_text(pid_t pid, const std::string& words) {
  const auto all = objects(pid);
  return std::any_of(all.begin(), all.end(), [&](const ScreenObject& object) {
    return object.width > 0 && object.contains(words);
  });
}

std::optional<int> kept_objects(pid_t pid) {
  const auto output = run_program({tool("atspi_reader.py"), std::to_string(pid)});
  if (output.status != 0 || output.out.empty()) {
    return std::nullopt;
  }
  return std::stoi(output.out);
}

ConnectedReader::ConnectedReader(pid_t pid)
    : reader_(Program::Executable{tool("atspi_reader.py")}, {std::to_string(pid), "--stay"}) {}

bool ConnectedReader::connected() {
  return eventually([&] { return !reader_.out().empty(); }, std::chrono::seconds(60));
}

bool ConnectedReader::leave() {
  kill(reader_.pid(), SIGTERM);
  return reader_.wait(std::chrono::seconds(60)) == 0 &&
         reader_.out().find("GONE") != std::string::npos;
}

std::vector<ScreenObject> focus_path(pid_t pid) {
  return read_lines(run_program({tool("atspi_focus.py"), std::to_string(pid)}).out, false);
}

bool focus_within(const std::vector<ScreenObject>& path, const std::string& role,
                  const std::string& name) {
  return std::any_of(path.begin(), path.end(), [&](const ScreenObject& object) {
    return object.role == role && object.name == name;
  });
}

}  // namespace velmora::testing::screen_reader
