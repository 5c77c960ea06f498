#pragma once

#include <string>

namespace velmora {

// "404 Not Found": the status number and its standard reason phrase, or "<unknown status code>"
// in place of the phrase when the status has none.
std::string http_status_text(long status);

}  // namespace velmora
