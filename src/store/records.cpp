/*
 * Converts the account, settings and token records to and from JSON. read_record builds a default
 * record and hands each field to read_field through a RecordReader. RecordReader resolves the
 * record's JSON pointer and rejects keys that appear twice. The to_json functions write keys in a
 * fixed order through OrderedJson.
 */
#include "store/records.hpp"

#include "base/json_fields.hpp"

namespace velmora {

namespace {

// Reads the fields of one record object, checking each one the record knows.
class RecordReader {
 public:
  // The reader keeps references to the document and the pointer string, so both must outlive it.
  // In read_record they are the caller's arguments.
  RecordReader(const JsonDocument& doc, const std::string& pointer, std::string_view record)
      : doc_(doc), pointer_(pointer), record_(record) {}

  // The record's object, or the failure when the value there is not an object.
  Result<const Json*> object() const {
    // An empty pointer names the whole document. A missing value is reported as a type error on a
    // null Json.
    const Json* v = value_at(pointer_);
    if (v == nullptr || !v->is_object()) {
      return json_type_error(v == nullptr ? Json() : *v, record_);
    }
    return v;
  }

  // Gives the field's value, none when missing, or fails when the key is given twice.
  Result<const Json*> field(const Json& object, std::string_view name) const {
    const auto it = object.find(name);
    if (it == object.end()) {
      return static_cast<const Json*>(nullptr);
    }
    // The document records which keys were repeated. This checks the field's own pointer, built
    // from the record's: record "/0" and field "id" give "/0/id".
    if (doc_.is_repeated(pointer_ + "/" + pointer_token(name))) {
      return fail("duplicate field `" + std::string(name) + "`");
    }
    return &*it;
  }

 private:
  const Json* value_at(const std::string& pointer) const {
    const Json::json_pointer ptr(pointer);
    return doc_.value.contains(ptr) ? &doc_.value.at(ptr) : nullptr;
  }

  const JsonDocument& doc_;
  const std::string& pointer_;
  std::string_view record_;
};

Failure missing(std::string_view name) {
  return fail("missing field `" + std::string(name) + "`");
}

Status read_provider(const Json& v, Provider& out) {
  if (!v.is_string()) {
    return json_type_error(v, "enum Provider");
  }
  // Only the two exact lowercase names match. "Codex" with a capital letter fails with the
  // unknown-variant message.
  const auto parsed = parse_provider(v.get_ref<const std::string&>());
  if (!parsed) {
    return fail("unknown variant `" + v.get<std::string>() + "`, expected `claude` or `codex`");
  }
  out = *parsed;
  return {};
}

Status read_menubar(const Json& v, MenubarMode& out) {
  if (!v.is_string()) {
    return json_type_error(v, "enum MenubarMode");
  }
  const auto& name = v.get_ref<const std::string&>();
  if (name == "full") {
    out = MenubarMode::Full;
  } else if (name == "compact") {
    out = MenubarMode::Compact;
  } else {
    return fail("unknown variant `" + name + "`, expected `full` or `compact`");
  }
  return {};
}

// Reads one field: a missing key leaves `out` as it is (its default) unless the field is
// required.
template <typename T, typename ReadFn>
Status read_field(const RecordReader& reader, const Json& object, std::string_view name, T& out,
                  ReadFn read, bool required) {
  // There are three outcomes. The duplicate-key failure is passed on, a missing key gives a null
  // pointer, and otherwise the field's read function runs on the value.
  auto value = reader.field(object, name);
  if (!value) {
    return value.error();
  }
  if (*value == nullptr) {
    // An optional field that is missing keeps the value from the struct's member initializer. For
    // example, refresh_secs stays 300.
    return required ? Status(missing(name)) : Status();
  }
  return read(**value, out);
}

// Reads the record object at `pointer`: `read_fields(field, record)` reads every field with
// `field(name, member, reader, required)`, and the first failure in field order is the result.
template <typename Record, typename ReadFields>
Result<Record> read_record(const JsonDocument& doc, const std::string& pointer,
                           std::string_view name, ReadFields read_fields) {
  const RecordReader reader(doc, pointer, name);
  auto object = reader.object();
  if (!object) {
    return object.error();
  }
  // The lambda binds the reader and the resolved object once, so every field call in read_fields
  // reads from the same record object.
  const auto field = [&reader, &object = **object](std::string_view key, auto& out, auto read,
                                                   bool required) {
    return read_field(reader, object, key, out, read, required);
  };
  Record record;
  // The braced vector evaluates its elements in order, so every field is read before any status is
  // checked. The first failure in field order is the one returned.
  for (const Status& status : read_fields(field, record)) {
    if (!status) {
      return status.error();
    }
  }
  return record;
}

}  // namespace

std::string_view provider_name(Provider provider) {
  return provider == Provider::Codex ? "codex" : "claude";
}

std::string_view menubar_mode_name(MenubarMode mode) {
  return mode == MenubarMode::Compact ? "compact" : "full";
}

std::optional<Provider> parse_provider(std::string_view name) {
  if (name == "claude") {
    return Provider::Claude;
  }
  if (name == "codex") {
    return Provider::Codex;
  }
  return std::nullopt;
}

OrderedJson to_json(const Account& a) {
  // Missing optional strings are written as JSON null rather than left out, so the file always has
  // all seven keys.
  auto optional = [](const std::optional<std::string>& s) {
    return s ? OrderedJson(*s) : OrderedJson(nullptr);
  };
  OrderedJson j = OrderedJson::object();
  j["id"] = a.id;
  j["email"] = a.email;
  j["org_name"] = a.org_name;
  j["org_uuid"] = a.org_uuid;
  j["claude_code_source"] = optional(a.claude_code_source);
  // The provider is stored by name, and read_provider reads it back through parse_provider.
  j["provider"] = provider_name(a.provider);
  j["codex_source"] = optional(a.codex_source);
  return j;
}

OrderedJson to_json(const Settings& s) {
  OrderedJson j = OrderedJson::object();
  j["menubar"] = menubar_mode_name(s.menubar);
  j["alerts"] = s.alerts;
  j["json_export"] = s.json_export;
  j["refresh_secs"] = s.refresh_secs;
  j["show_remaining"] = s.show_remaining;
  j["shortcut"] = s.shortcut;
  j["floating"] = s.floating;
  return j;
}

OrderedJson to_json(const Tokens& t) {
  OrderedJson j = OrderedJson::object();
  j["access"] = t.access;
  j["refresh"] = t.refresh;
  j["expires_at"] = t.expires_at;
  return j;
}

Result<Account> read_account(const JsonDocument& doc, const std::string& pointer) {
  // Only the id, email and org fields are required. An account object without provider reads with
  // the struct's default provider.
  return read_record<Account>(doc, pointer, "struct Account", [](const auto& field, Account& a) {
    return std::vector<Status>{
        field("id", a.id, read_json_text, true),
        field("email", a.email, read_json_text, true),
        field("org_name", a.org_name, read_json_text, true),
        field("org_uuid", a.org_uuid, read_json_text, true),
        field("claude_code_source", a.claude_code_source, read_json_optional_text, false),
        field("provider", a.provider, read_provider, false),
        field("codex_source", a.codex_source, read_json_optional_text, false)};
  });
}

Result<Settings> read_settings(const JsonDocument& doc, const std::string& pointer) {
  // Every settings field is optional, so an empty object reads as all defaults.
  return read_record<Settings>(doc, pointer, "struct Settings", [](const auto& field, Settings& s) {
    return std::vector<Status>{field("menubar", s.menubar, read_menubar, false),
                               field("alerts", s.alerts, read_json_bool, false),
                               field("json_export", s.json_export, read_json_bool, false),
                               field("refresh_secs", s.refresh_secs, read_json_u64, false),
                               field("show_remaining", s.show_remaining, read_json_bool, false),
                               field("shortcut", s.shortcut, read_json_bool, false),
                               field("floating", s.floating, read_json_bool, false)};
  });
}

Result<Tokens> read_tokens(const JsonDocument& doc, const std::string& pointer) {
  return read_record<Tokens>(doc, pointer, "struct Tokens", [](const auto& field, Tokens& t) {
    // All three token fields are required. A stored item missing any of them fails to read.
    return std::vector<Status>{field("access", t.access, read_json_text, true),
                               field("refresh", t.refresh, read_json_text, true),
                               field("expires_at", t.expires_at, read_json_i64, true)};
  });
}

Result<std::vector<Account>> read_account_list(const JsonDocument& doc) {
  // The whole document must be an array. An object, even one holding accounts, fails with a type
  // error.
  if (!doc.value.is_array()) {
    return json_type_error(doc.value, "a sequence");
  }
  std::vector<Account> accounts;
  accounts.reserve(doc.value.size());
  for (std::size_t i = 0; i < doc.value.size(); ++i) {
    // Each element is read through its index pointer, for example "/2". A failure there fails the
    // whole list.
    auto account = read_account(doc, "/" + std::to_string(i));
    if (!account) {
      return account.error();
    }
    accounts.push_back(std::move(account).value());
  }
  return accounts;
}

}  // namespace velmora
