#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace velmora {

enum class Provider { Claude, Codex };
enum class MenubarMode { Full, Compact };

std::string_view provider_name(Provider provider);              // "claude" / "codex"
std::string_view menubar_mode_name(MenubarMode mode);           // "full" / "compact"
std::optional<Provider> parse_provider(std::string_view name);  // lowercase names only

// One tracked account. Fields in the order they are written.
struct Account {
  std::string id;
  std::string email;
  std::string org_name;
  std::string org_uuid;
  std::optional<std::string> claude_code_source;
  Provider provider = Provider::Claude;
  std::optional<std::string> codex_source;

  bool operator==(const Account&) const = default;
};

struct Settings {
  MenubarMode menubar = MenubarMode::Full;
  bool alerts = true;
  bool json_export = false;
  std::uint64_t refresh_secs = 300;
  bool show_remaining = false;
  bool shortcut = true;
  bool floating = false;

  bool operator==(const Settings&) const = default;
};

// An OAuth token set of a browser-signed-in account; lives only in the credential store.
struct Tokens {
  std::string access;
  std::string refresh;
  std::int64_t expires_at = 0;

  bool operator==(const Tokens&) const = default;
};

// What is known of an account beyond its record; never written to disk.
struct AccountRuntime {
  std::optional<Json> usage;
  std::optional<std::string> error;
  std::optional<std::string> message;
  std::int64_t backoff_until = 0;
  bool claiming = false;
  std::uint8_t alert_level = 0;
};

// A sign-in found on the machine that is not yet an account.
struct Candidate {
  Provider provider = Provider::Claude;
  std::string source;
  std::string email;

  bool operator==(const Candidate&) const = default;
};

struct ProviderStatus {
  std::string indicator;
  std::string description;

  bool operator==(const ProviderStatus&) const = default;
};

// The pending browser login. The cancel flag is shared with the callback listener's thread,
// which may outlive the Store's copy.
struct LoginSession {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::uint16_t port = 0;
};

OrderedJson to_json(const Account& account);
OrderedJson to_json(const Settings& settings);
OrderedJson to_json(const Tokens& tokens);

// Strict readers: unknown keys skipped, a field given twice fails, exact JSON types, lowercase
// enumeration names, integers without fraction or exponent. `pointer` names the record's place
// in `doc` ("" for the whole document).
Result<Account> read_account(const JsonDocument& doc, const std::string& pointer = "");
Result<Settings> read_settings(const JsonDocument& doc, const std::string& pointer = "");
Result<Tokens> read_tokens(const JsonDocument& doc, const std::string& pointer = "");

// A JSON array of Account records; one failing record fails the whole list.
Result<std::vector<Account>> read_account_list(const JsonDocument& doc);

}  // namespace velmora
