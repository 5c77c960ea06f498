#pragma once

#include <string>

#include "api/http_client.hpp"
#include "base/async.hpp"
#include "base/json.hpp"
#include "store/records.hpp"

namespace velmora {

// Reads a status page answer at /status/indicator ("unknown" when not a text) and
// /status/description (empty when not a text).
ProviderStatus read_status_page(const Json& answer);

// GETs a provider's public status page (no authorization). Never fails: any failure gives
// "unknown" with "Không lấy được trạng thái".
Task<ProviderStatus> fetch_status(const HttpClient& client, std::string url);

}  // namespace velmora
