/*
 * Encodes and decodes application/x-www-form-urlencoded text. Serialising writes each key and
 * value through form_urlencode, which keeps the kept bytes, turns a space into a plus sign and
 * escapes the rest with append_percent_escape. Parsing splits the input into pieces and pairs,
 * then sends each half through decode_component, which maps plus to space before percent_decode
 * and utf8_lossy. The two directions share no state.
 */
#include "base/form_urlencoded.hpp"

#include "base/percent_encoding.hpp"
#include "base/text.hpp"

namespace velmora {

namespace {

// The bytes form_urlencode copies unchanged. Every other byte except a space is escaped, so `~`
// becomes `%7E`.
bool is_kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

// `+` to space first, then percent-decoding, so `%2B` stays a plus sign.
std::string decode_component(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+') {
      c = ' ';
    }
  }
  return utf8_lossy(percent_decode(spaced));
}

}  // namespace

std::string form_urlencode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char raw : bytes) {
    const auto c = static_cast<unsigned char>(raw);
    if (is_kept(c)) {
      out.push_back(raw);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_percent_escape(out, raw);
    }
  }
  return out;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) {
      out.push_back('&');
    }
    out += form_urlencode(key);
    out.push_back('=');
    out += form_urlencode(value);
  }
  return out;
}

FormPairs form_urlencoded_parse(std::string_view input) {
  FormPairs pairs;
  while (!input.empty()) {
    const std::size_t amp = input.find('&');
    const std::string_view piece = input.substr(0, amp);
    // With no `&` left, the rest is one piece and the input empties, which ends the loop.
    // Otherwise the piece and its `&` are dropped, so `a=1&&b` yields the pieces `a=1`, an empty
    // one that is skipped, and `b`.
    input.remove_prefix(amp == std::string_view::npos ? input.size() : amp + 1);
    if (piece.empty()) {
      continue;
    }
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(decode_component(key), decode_component(value));
  }
  return pairs;
}

}  // namespace velmora
