#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/async.hpp"
#include "base/curl_request.hpp"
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

// A manifest or release file longer than this is refused before it is read whole.
inline constexpr std::size_t kMaxReleaseBytes = std::size_t{256} << 20;

// When an updater request gives up: once `time_limit` has passed in all (zero: never), and once
// it stalls (none: never).
struct RequestLimits {
  std::chrono::milliseconds time_limit{0};
  std::optional<StallLimit> stall;
};

// One GET with the updater's own settings (never the shared provider client's): the given limits,
// no proxy settings of its own, `accept` as the Accept header, redirects followed within the
// policy. It waits on the same transport as provider calls, without holding a thread. `on_piece`
// hears the size of each received piece. A transport failure, a request that gave up included,
// gives curl's text; any answer, whatever its status, is a value.
Task<Result<ReleaseAnswer>> updater_get(std::string url, std::string accept, UpdateUrlPolicy policy,
                                        RequestLimits limits,
                                        std::function<void(std::size_t)> on_piece = {});

}  // namespace velmora
