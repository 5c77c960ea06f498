#include "base/json.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

namespace {

template <typename J>
std::string dump(const J& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// A fault in a few fixed words, never with the input's bytes: what the reader had just read may
// be a token. The library's text has the form
//   [json.exception.parse_error.101] parse error at ...: syntax error while parsing <context> -
//   <fault>[; last read: '<input>'][; expected <token>]
// and only what comes before "; last read" is the library's own; the kind is read from that.
std::string_view fault_kind(const nlohmann::detail::exception& e, bool value_complete,
                            bool at_end) {
  constexpr int kNumberOverflow = 406;
  if (e.id == kNumberOverflow) {
    return "number out of range";
  }
  if (value_complete) {
    return "trailing characters";
  }
  std::string_view what = e.what();
  what = what.substr(0, what.find("; last read: '"));
  const auto dash = what.find(" - ");
  const std::string_view context = what.substr(0, dash);
  const std::string_view fault = dash == std::string_view::npos ? "" : what.substr(dash + 3);
  const bool in_object = context.find("while parsing object") != std::string_view::npos;
  if (at_end) {
    if (fault.starts_with("invalid string")) {
      return "EOF while parsing a string";
    }
    if (context.ends_with("while parsing array")) {
      return "EOF while parsing a list";
    }
    return in_object ? "EOF while parsing an object" : "EOF while parsing a value";
  }
  static constexpr std::pair<std::string_view, std::string_view> kFaults[] = {
      {"invalid string: control character",
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {"invalid string: ill-formed UTF-8", "invalid UTF-8 in a string"},
      {"invalid string: surrogate", "invalid unicode code point"},
      {"invalid string", "invalid escape"},
      {"invalid number", "invalid number"},
  };
  for (const auto& [prefix, kind] : kFaults) {
    if (fault.starts_with(prefix)) {
      return kind;
    }
  }
  if (!fault.starts_with("unexpected ")) {
    return "expected value";  // an invalid literal: neither a value nor any token
  }
  if (context.ends_with("object key")) {
    return fault.starts_with("unexpected '}'") ? "trailing comma" : "key must be a string";
  }
  if (context.ends_with("object separator")) {
    return "expected `:`";
  }
  if (context.ends_with("while parsing object")) {
    return "expected `,` or `}`";
  }
  if (context.ends_with("while parsing array")) {
    return "expected `,` or `]`";
  }
  return "expected value";
}

// Builds the document like nlohmann's own DOM parser, and notes repeated keys on the way. The
// pointer text of a place is built only when a repeated key is found there, and at most once per
// open container, so the work stays linear in the text.
class DocumentBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  DocumentBuilder(JsonDocument& doc, std::size_t text_size)
      : doc_(doc),
        text_size_(text_size),
        pointer_budget_(kPointerBytesPerTextByte * text_size + kPointerAllowance) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  // Set when the nesting limit stopped the parse.
  bool too_deep() const { return too_deep_; }
  // Set when the repeated keys' pointers would outgrow the text itself.
  bool too_many_repeats() const { return too_many_repeats_; }

  bool key(string_t& k) {
    Frame& top = stack_.back();
    top.key = std::move(k);
    if (top.node->contains(top.key)) {
      const std::string& parent = pointer_of(stack_.size() - 1);
      const std::string token = pointer_token(top.key);
      if (!spend(parent.size() + token.size() + 1)) {
        return false;
      }
      doc_.repeated_keys.insert(parent + "/" + token);
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    // The position counts the byte read last; past the text, the input ended early.
    error_ = fault_kind(e, complete_, position > text_size_);
    error_position_ = position;
    return false;
  }

  std::string_view error() const { return error_; }
  std::size_t error_position() const { return error_position_; }

 private:
  struct Frame {
    Json* node;
    std::string token;  // its reference token in the parent; empty for the root
    std::string key;    // the key whose value comes next, in an object
    std::optional<std::string> pointer;
  };

  // Where the next value goes.
  Json* slot() {
    if (stack_.empty()) {
      return &doc_.value;
    }
    Frame& top = stack_.back();
    if (top.node->is_array()) {
      top.node->push_back(nullptr);
      return &top.node->back();
    }
    return &(*top.node)[top.key];
  }

  // The token a value about to be placed will have in the innermost open container.
  std::string next_token() const {
    if (stack_.empty()) {
      return {};
    }
    const Frame& top = stack_.back();
    return top.node->is_array() ? std::to_string(top.node->size()) : pointer_token(top.key);
  }

  const std::string& pointer_of(std::size_t index) {
    Frame& frame = stack_[index];
    if (!frame.pointer) {
      frame.pointer = index == 0 ? std::string() : pointer_of(index - 1) + "/" + frame.token;
      (void)spend(frame.pointer->size());
    }
    return *frame.pointer;
  }

  bool spend(std::size_t bytes) {
    if (bytes > pointer_budget_) {
      too_many_repeats_ = true;
      pointer_budget_ = 0;
      return false;
    }
    pointer_budget_ -= bytes;
    return true;
  }

  bool put(Json v) {
    complete_ = stack_.empty();
    if (!stack_.empty() && stack_.back().node->is_array()) {
      stack_.back().node->get_ref<Json::array_t&>().push_back(std::move(v));
    } else {
      *slot() = std::move(v);
    }
    return true;
  }

  bool open(Json container) {
    // Recursion in nlohmann's destructor and in our readers is bounded by this depth.
    if (stack_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    std::string token = next_token();
    Json* target = slot();
    *target = std::move(container);
    stack_.push_back(Frame{target, std::move(token), {}, std::nullopt});
    return true;
  }

  bool close() {
    stack_.pop_back();
    complete_ = stack_.empty();
    return true;
  }

  static constexpr std::size_t kMaxDepth = 128;
  // The pointers of repeated keys may take a few times the text, never more: a long key above
  // many repeats would otherwise cost its length once per repeat.
  static constexpr std::size_t kPointerBytesPerTextByte = 4;
  static constexpr std::size_t kPointerAllowance = 64 * 1024;

  JsonDocument& doc_;
  std::size_t text_size_;
  std::vector<Frame> stack_;
  std::size_t pointer_budget_;
  bool too_deep_ = false;
  bool too_many_repeats_ = false;
  bool complete_ = false;  // the one value has been read whole
  std::string_view error_;
  std::size_t error_position_ = 0;
};

// nlohmann reports a byte offset; people read lines and columns.
// `consumed` counts the bytes read up to and including the offending one, so the column is that
// byte's 1-based place on its line; at the end of the text, the length of the last line.
std::string position_text(std::string_view text, std::size_t consumed) {
  const bool at_end = consumed == 0 || consumed > text.size();
  const std::size_t scanned = at_end ? text.size() : consumed - 1;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < scanned; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  const std::size_t column = scanned - line_start + (at_end ? 0 : 1);
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace

std::string to_pretty(const Json& value) {
  return dump(value, 2);
}
std::string to_pretty(const OrderedJson& value) {
  return dump(value, 2);
}
std::string to_compact(const Json& value) {
  return dump(value, -1);
}
std::string to_compact(const OrderedJson& value) {
  return dump(value, -1);
}

std::string pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

Result<JsonDocument> parse_json_document(std::string_view text) {
  // nlohmann skips a leading byte order mark; only white space may come before the value.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return fail("expected value at line 1 column 1");
  }
  JsonDocument doc;
  DocumentBuilder builder(doc, text.size());
  if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                       true, false)) {
    if (builder.too_deep()) {
      return fail("recursion limit exceeded");
    }
    if (builder.too_many_repeats()) {
      return fail("too many repeated keys");
    }
    return fail(std::string(builder.error()) + " at " +
                position_text(text, builder.error_position()));
  }
  return doc;
}

}  // namespace velmora
