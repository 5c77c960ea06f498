#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "store/records.hpp"

namespace velmora {

// The arguments of one bridge command: the keys of the JSON object that the page passed. Each
// reader fails with the bridge's text "invalid args `<key>` for command `<command>`: <detail>".
class CommandArgs {
 public:
  CommandArgs(std::string command, JsonDocument args)
      : command_(std::move(command)), args_(std::move(args)) {}

  // A JSON string.
  Result<std::string> text(std::string_view key) const;
  // true or false.
  Result<bool> boolean(std::string_view key) const;
  // A JSON string, or null or no key at all.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  // An object read as a Settings record: each absent key takes its default.
  Result<Settings> settings(std::string_view key) const;

 private:
  const Json* find(std::string_view key) const;
  Failure invalid(std::string_view key, std::string detail) const;
  Failure missing(std::string_view key) const;

  std::string command_;
  JsonDocument args_;
};

}  // namespace velmora
