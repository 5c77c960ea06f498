#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The macOS keychain tool. Where it does not exist (Linux) there are no keychain sources and a
// keychain source reads as none; the credential files work the same everywhere.
inline constexpr std::string_view kSecurityProgram = "/usr/bin/security";

// A Claude Code sign-in read from one credential source; read again at every use, never stored.
// Its refresh token is never read.
struct ClaudeCodeCred {
  std::string source;
  std::string access_token;
  std::int64_t expires_at = 0;  // unix seconds; 0 when the sign-in gives none

  bool operator==(const ClaudeCodeCred&) const = default;
};

// Runs the keychain tool at `program` with `args`, without a time limit. Its standard output as
// UTF-8 (bad sequences as U+FFFD) when it exits with status 0; none otherwise, and none without
// starting anything when `program` is a path to no executable file.
std::optional<std::string> run_security(const std::string& program,
                                        const std::vector<std::string>& args);

// The service name of a dump line `"svce"<blob>="Claude Code-credentials…"`, or none.
std::optional<std::string> parse_keychain_dump_line(std::string_view line);

// The Claude Code sign-ins on the machine: keychain services (sorted, each once), then the
// `.credentials.json` files in CLAUDE_CONFIG_DIR and in ~/.claude that exist.
std::vector<std::string> list_claude_code_sources(
    const std::string& security_program = std::string(kSecurityProgram));

// Reads the credentials of one source; none when it cannot be read or parsed.
std::optional<ClaudeCodeCred> read_claude_code_source(
    std::string_view source, const std::string& security_program = std::string(kSecurityProgram));

// Reads `claudeAiOauth.accessToken` and `claudeAiOauth.expiresAt` (milliseconds) from the text.
std::optional<ClaudeCodeCred> parse_claude_code_credentials(std::string_view source,
                                                            std::string_view text);

// Every listed source that could be read, in list order; expired ones too.
std::vector<ClaudeCodeCred> discover_claude_code(
    const std::string& security_program = std::string(kSecurityProgram));

}  // namespace velmora
