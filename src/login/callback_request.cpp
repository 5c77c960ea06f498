/*
 * Interprets the bytes a loopback connection sent. callback_query yields the query only when the
 * request line's target is exactly /callback, and callback_outcome turns that query into a code, a
 * refusal text or a fixed no-code text. may_become_callback_request judges an unfinished line by
 * its first bytes, so the listener can tell which connections may still carry the browser's
 * request; debug_text renders an outcome for the self-test.
 */
#include "login/callback_request.hpp"

#include <algorithm>
#include <cstddef>

#include "base/debug_text.hpp"
#include "base/form_urlencoded.hpp"
#include "base/text.hpp"

namespace velmora {

namespace {

constexpr std::string_view kCallbackPath = "/callback";
constexpr std::string_view kNoCodeText = "Claude không trả mã đăng nhập.";
// The method and the start of the target decide whether a line can still be for /callback; the
// rest of a long line changes nothing.
constexpr std::size_t kDecidingBytes = 256;

// The first pair with this key wins; later duplicates are ignored.
const std::string* first_value(const FormPairs& pairs, std::string_view key) {
  const auto found = std::find_if(pairs.begin(), pairs.end(),
                                  [key](const auto& pair) { return pair.first == key; });
  return found == pairs.end() ? nullptr : &found->second;
}

// `bytes` without a UTF-8 sequence that its end cuts short, which the next bytes may complete
// (as a white space character, for instance).
std::string_view without_cut_sequence(std::string_view bytes) {
  // Walks back over at most three bytes to the last lead byte. For text ending E2 80, back 1 is a
  // continuation and back 2 is a three-byte lead with only two bytes present, so both are cut. For
  // text ending C3 A9, the two-byte lead is complete and nothing is cut.
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) {
      continue;  // a continuation byte: its lead is further back
    }
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return back < length ? bytes.substr(0, bytes.size() - back) : bytes;
  }
  return bytes;
}

// Compares end addresses, so word must be a view into text.
bool ends_at(std::string_view word, std::string_view text) {
  return word.data() + word.size() == text.data() + text.size();
}

}  // namespace

std::string debug_text(const CallbackOutcome& outcome) {
  if (const auto* code = std::get_if<CallbackOutcome::Code>(&outcome.value)) {
    return "Code { code: " + debug_quoted(code->code) +
           ", state: " + (code->state ? "Some(" + debug_quoted(*code->state) + ")" : "None") + " }";
  }
  if (const auto* failed = std::get_if<CallbackOutcome::Failed>(&outcome.value)) {
    return "Failed(" + debug_quoted(failed->text) + ")";
  }
  return "Cancelled";
}

std::optional<std::string_view> callback_query(std::string_view request_text) {
  const std::string_view line = request_text.substr(0, request_text.find('\n'));
  const auto words = split_whitespace(line);
  if (words.size() < 2) {
    return std::nullopt;
  }
  const std::string_view target = words[1];
  const std::size_t mark = target.find('?');
  // Without a ?, substr(0, npos) compares the whole target.
  if (target.substr(0, mark) != kCallbackPath) {
    return std::nullopt;
  }
  return mark == std::string_view::npos ? std::string_view{} : target.substr(mark + 1);
}

CallbackOutcome callback_outcome(std::string_view query) {
  const FormPairs pairs = form_urlencoded_parse(query);
  // A code wins even when error pairs are present too.
  if (const std::string* code = first_value(pairs, "code")) {
    const std::string* state = first_value(pairs, "state");
    return {CallbackOutcome::Code{*code, state ? std::optional(*state) : std::nullopt}};
  }
  // error_description is preferred over error.
  for (const std::string_view key : {"error_description", "error"}) {
    if (const std::string* text = first_value(pairs, key)) {
      return {CallbackOutcome::Failed{*text}};
    }
  }
  return {CallbackOutcome::Failed{std::string(kNoCodeText)}};
}

bool may_become_callback_request(std::string_view first_bytes) {
  // The cut sequence is removed before lossy decoding, so a half-received character is not
  // replaced and then judged.
  const std::string text = utf8_lossy(without_cut_sequence(first_bytes.substr(0, kDecidingBytes)));
  const std::string_view line = std::string_view(text).substr(0, text.find('\n'));
  const auto words = split_whitespace(line);
  if (words.size() < 2) {
    return true;  // the target has not begun
  }
  const std::string_view target = words[1];
  const std::size_t mark = target.find('?');
  if (mark != std::string_view::npos) {
    return target.substr(0, mark) == kCallbackPath;
  }
  // The target has ended when a word follows it or white space trails it. GET /call with nothing
  // after may still grow into /callback, while GET /callbackX, or GET /cal followed by a space,
  // cannot.
  const bool target_ended = words.size() > 2 || !ends_at(target, line);
  return target_ended ? target == kCallbackPath : kCallbackPath.starts_with(target);
}

}  // namespace velmora
