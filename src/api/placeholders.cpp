/*
 * Fills "{}" placeholders left to right from the arguments.
 */
#include "api/placeholders.hpp"

namespace velmora {

std::string fill_placeholders(std::string_view text, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(text.size());
  auto next = args.begin();
  std::size_t at = 0;
  // Stops when the arguments or the placeholders run out, so extra arguments are ignored. "A {} B
  // {}" with "1" gives "A 1 B {}".
  while (next != args.end()) {
    const auto found = text.find("{}", at);
    if (found == std::string_view::npos) {
      break;
    }
    out.append(text.substr(at, found - at));
    out.append(*next++);
    at = found + 2;
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace velmora
