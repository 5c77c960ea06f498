#pragma once

#include <string>

namespace velmora {

// A new random UUID, version 4, as 36 lower-case characters with hyphens.
std::string new_uuid_v4();

}  // namespace velmora
