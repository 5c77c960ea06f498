#include "base/json.hpp"

#include <algorithm>
#include <vector>

namespace velmora {

namespace {

template <typename J>
std::string dump(const J& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Builds the document like nlohmann's own DOM parser, and notes repeated keys on the way.
class DocumentBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit DocumentBuilder(JsonDocument& doc) : doc_(doc) {}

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

  // Set when the nesting limit stopped the parse; nlohmann then reports it as a parse error.
  bool too_deep() const { return too_deep_; }

  bool key(string_t& k) {
    Frame& top = stack_.back();
    top.key = k;
    if (top.node->contains(k)) {
      doc_.repeated_keys.insert(top.pointer + "/" + pointer_token(k));
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    error_ = describe(e.what());
    error_position_ = position;
    return false;
  }

  const std::string& error() const { return error_; }
  std::size_t error_position() const { return error_position_; }

 private:
  struct Frame {
    Json* node;
    std::string pointer;
    std::string key;
  };

  // Where the next value goes, and the pointer it will have.
  std::pair<Json*, std::string> slot() {
    if (stack_.empty()) {
      return {&doc_.value, ""};
    }
    Frame& top = stack_.back();
    if (top.node->is_array()) {
      const auto index = top.node->size();
      top.node->push_back(nullptr);
      return {&top.node->back(), top.pointer + "/" + std::to_string(index)};
    }
    return {&(*top.node)[top.key], top.pointer + "/" + pointer_token(top.key)};
  }

  bool put(Json v) {
    *slot().first = std::move(v);
    return true;
  }

  bool open(Json container) {
    // Every open container holds its own pointer text, so depth costs memory quadratically; a
    // file of nothing but "[" must fail, not exhaust memory.
    if (stack_.size() >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    auto [target, pointer] = slot();
    *target = std::move(container);
    stack_.push_back(Frame{target, std::move(pointer), {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  static std::string describe(std::string what) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ..." keeps
    // the description; the position is told our own way.
    const auto column = what.find(", column ");
    const auto colon = what.find(": ", column == std::string::npos ? 0 : column);
    return colon == std::string::npos ? what : what.substr(colon + 2);
  }

  static constexpr std::size_t kMaxDepth = 128;

  JsonDocument& doc_;
  std::vector<Frame> stack_;
  bool too_deep_ = false;
  std::string error_;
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
  DocumentBuilder builder(doc);
  if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                       true, false)) {
    if (builder.too_deep()) {
      return fail("recursion limit exceeded");
    }
    return fail(builder.error() + " at " + position_text(text, builder.error_position()));
  }
  return doc;
}

}  // namespace velmora
