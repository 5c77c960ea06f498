/*
 * Starts the desktop's opener on one address without waiting.
 */
#include "platform/opener.hpp"

#include "base/process.hpp"

namespace velmora {

Status open_url(const std::string& address) {
  return start_detached("xdg-open", {address});
}

}  // namespace velmora
