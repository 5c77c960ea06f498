#pragma once

#include "api/api_error.hpp"
#include "api/http_client.hpp"
#include "base/async.hpp"
#include "base/json.hpp"

namespace velmora {

// Turns a complete answer into its JSON value or an ApiError: 401 is Unauthorized, another
// status outside 2xx is Http with the body decoded as UTF-8 (bad sequences as U+FFFD), and a
// 2xx body must be exactly one JSON value.
ApiResult<Json> read_json_answer(ApiResult<HttpAnswer> answer);

// Sends the request on `client` and reads its answer as above, with the request's secrets hidden
// in every text the caller gets: an error's and, unless the answer holds tokens, every text of the
// value. Holds no thread and no lock while it waits.
Task<ApiResult<Json>> send_and_read_json(const HttpClient& client, HttpRequest request);

}  // namespace velmora
