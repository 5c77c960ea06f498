#include "shell/command_args.hpp"

#include "base/json_fields.hpp"

namespace velmora {

const Json* CommandArgs::find(std::string_view key) const {
  if (!args_.value.is_object()) {
    return nullptr;
  }
  const auto it = args_.value.find(key);
  return it == args_.value.end() ? nullptr : &*it;
}

Failure CommandArgs::invalid(std::string_view key, std::string detail) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + detail);
}

Failure CommandArgs::missing(std::string_view key) const {
  return invalid(key, "command " + command_ + " missing required key " + std::string(key));
}

Result<std::string> CommandArgs::text(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) {
    return missing(key);
  }
  std::string text;
  if (const Status read = read_json_text(*value, text); !read) {
    return invalid(key, read.error().text);
  }
  return text;
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) {
    return missing(key);
  }
  bool flag = false;
  if (const Status read = read_json_bool(*value, flag); !read) {
    return invalid(key, read.error().text);
  }
  return flag;
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  const Json* value = find(key);
  std::optional<std::string> text;
  if (value == nullptr) {
    return text;
  }
  if (const Status read = read_json_optional_text(*value, text); !read) {
    return invalid(key, read.error().text);
  }
  return text;
}

Result<Settings> CommandArgs::settings(std::string_view key) const {
  if (find(key) == nullptr) {
    return missing(key);
  }
  auto settings = read_settings(args_, "/" + pointer_token(key));
  if (!settings) {
    return invalid(key, settings.error().text);
  }
  return std::move(settings).value();
}

}  // namespace velmora
