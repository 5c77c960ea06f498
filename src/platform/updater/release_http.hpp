#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace velmora {

// Which addresses the updater may request. Production asks for https everywhere, redirects
// included; a test run whose manifest is served on the loopback interface may also use plain http
// to a loopback host.
struct UpdateUrlPolicy {
  bool allow_loopback_http = false;

  bool allows(std::string_view url) const;
};

struct ReleaseAnswer {
  long status = 0;
  std::string body;
};

// One GET with the updater's own client (never the shared provider client): no time limit, no
// proxy settings of its own, `accept` as the Accept header, redirects followed within the
// policy. `on_piece` hears the size of each received piece. A transport failure gives curl's text;
// any answer, whatever its status, is a value.
Result<ReleaseAnswer> updater_get(const std::string& url, std::string_view accept,
                                  const UpdateUrlPolicy& policy,
                                  const std::function<void(std::size_t)>& on_piece = {});

}  // namespace velmora
