#include "shell/selftest_lines.hpp"

#include <variant>

#include "api/claude_usage.hpp"
#include "api/codex_usage.hpp"
#include "base/debug_text.hpp"
#include "base/text.hpp"

namespace velmora {

namespace {

constexpr std::size_t kAddressShown = 130;
constexpr std::string_view kNoNoteText = "không có lượt reset";

// The member as compact JSON; null when the value is no object or lacks it.
std::string member_json(const Json& value, std::string_view key) {
  if (!value.is_object()) {
    return "null";
  }
  const auto found = value.find(key);
  return found == value.end() ? "null" : to_compact(*found);
}

// The member when it is a text; empty otherwise.
std::string member_text(const Json& value, std::string_view key) {
  if (!value.is_object()) {
    return {};
  }
  const auto found = value.find(key);
  return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The elements of the view's array `key`; none when it is no array.
const Json::array_t* view_array(const Json& view, std::string_view key) {
  if (!view.is_object()) {
    return nullptr;
  }
  const auto found = view.find(key);
  return found != view.end() && found->is_array() ? found->get_ptr<const Json::array_t*>()
                                                  : nullptr;
}

template <typename T>
std::string debug_error(const ApiResult<T>& result) {
  return result ? "None" : "Some(" + api_error_debug(result.error()) + ")";
}

}  // namespace

std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += debug_quoted(texts[i]);
  }
  out += "]";
  return out;
}

std::string debug_status(const Status& status) {
  return status ? "Ok(())" : "Err(" + debug_quoted(status.error().text) + ")";
}

std::string check_line(std::string_view name, const CheckResult& result) {
  return std::string(result.passed ? "PASS " : "FAIL ") + std::string(name) + " " + result.detail;
}

std::vector<std::string> usage_row_entries(const Json& view) {
  std::vector<std::string> entries;
  if (const auto* rows = view_array(view, "rows")) {
    for (const Json& row : *rows) {
      entries.push_back(member_text(row, "title") + " " + member_json(row, "percent") + "%");
    }
  }
  return entries;
}

std::vector<std::string> gift_entries(const Json& view) {
  std::vector<std::string> entries;
  if (const auto* gifts = view_array(view, "gifts")) {
    for (const Json& gift : *gifts) {
      entries.push_back(member_text(gift, "label") + " (usable=" + member_json(gift, "usable") +
                        ")");
    }
  }
  return entries;
}

CheckResult claude_code_check(std::string_view source, const ApiResult<ClaudeProfile>& profile,
                              const ApiResult<Json>& usage) {
  if (!profile || !usage) {
    return {false, std::string(source) + ": " + debug_error(profile) + " " + debug_error(usage)};
  }
  const Json view = read_claude_usage(*usage);
  const auto rows = usage_row_entries(view);
  return {!rows.empty(), profile->email + " | " + profile->org_name + " | " + debug_list(rows) +
                             " | gifts=" + debug_list(gift_entries(view))};
}

CheckResult codex_check(std::string_view source, const ApiResult<Json>& usage) {
  if (!usage) {
    return {false, std::string(source) + ": " + api_error_text(usage.error())};
  }
  const Json view = read_codex_usage(*usage);
  const auto rows = usage_row_entries(view);
  const auto note = view.find("note");
  const std::string note_text =
      note != view.end() && note->is_string() ? note->get<std::string>() : std::string(kNoNoteText);
  return {!rows.empty(), member_text(*usage, "email") + " | " + codex_plan_label(*usage) + " | " +
                             debug_list(rows) + " | " + note_text};
}

CheckResult auth_url_check(std::string_view address, std::string_view client_id) {
  const auto contains = [address](std::string_view part) {
    return address.find(part) != std::string_view::npos;
  };
  const bool passed = contains("client_id=" + std::string(client_id.substr(0, 8))) &&
                      contains("user%3Aprofile") &&
                      contains("redirect_uri=http%3A%2F%2Flocalhost%3A12345%2Fcallback") &&
                      !contains("org%3Acreate_api_key");
  return {passed, std::string(first_scalars(address, kAddressShown))};
}

CheckResult callback_check(const std::optional<CallbackOutcome>& outcome) {
  bool passed = false;
  if (outcome) {
    if (const auto* code = std::get_if<CallbackOutcome::Code>(&outcome->value)) {
      passed = code->code == "SELFTEST" && code->state == std::optional<std::string>("xyz");
    }
  }
  return {passed, outcome ? "Some(" + debug_text(*outcome) + ")" : "None"};
}

}  // namespace velmora
