#include "shell/command_args.hpp"

namespace velmora {

namespace {

// How a JSON value is named when it has the wrong type.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
      return "string " + value.dump();
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

std::string wrong_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

}  // namespace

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
  if (!value->is_string()) {
    return invalid(key, wrong_type(*value, "a string"));
  }
  return value->get<std::string>();
}

Result<bool> CommandArgs::boolean(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr) {
    return missing(key);
  }
  if (!value->is_boolean()) {
    return invalid(key, wrong_type(*value, "a boolean"));
  }
  return value->get<bool>();
}

Result<std::optional<std::string>> CommandArgs::optional_text(std::string_view key) const {
  const Json* value = find(key);
  if (value == nullptr || value->is_null()) {
    return std::optional<std::string>();
  }
  if (!value->is_string()) {
    return invalid(key, wrong_type(*value, "a string"));
  }
  return std::optional<std::string>(value->get<std::string>());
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
