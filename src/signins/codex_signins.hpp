#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"

namespace velmora {

// A Codex sign-in read from one `auth.json`; read again at every use, never stored. Its refresh
// and id tokens are never read.
struct CodexCred {
  std::string source;
  std::string access_token;
  std::string account_id;       // empty when the file gives none
  std::int64_t expires_at = 0;  // unix seconds

  bool operator==(const CodexCred&) const = default;
};

// The Codex sign-ins on the machine: `auth.json` in CODEX_HOME, then in ~/.codex, each file
// once (compared by canonical path), named by the path as it was built.
std::vector<std::string> list_codex_sources();

// The `exp` claim of a JWT's payload, read without verifying the token: the second piece,
// strict base64url without padding, must be a JSON object whose `exp` is a 64-bit integer.
std::optional<std::int64_t> token_expiry_claim(std::string_view token);

// Reads `tokens.access_token` and `tokens.account_id` from a "file:" source. The expiry is the
// token's `exp` claim, or `now` + 3600 when it has none.
std::optional<CodexCred> read_codex_source(std::string_view source, std::int64_t now = now_secs());

// Every listed source that could be read, in list order; expired ones too.
std::vector<CodexCred> discover_codex();

}  // namespace velmora
