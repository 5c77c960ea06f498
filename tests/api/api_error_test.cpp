#include "api/api_error.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"

namespace velmora {
namespace {

TEST(ApiErrorText, HttpBodyIsCutAfter160Characters) {
  std::string body;
  for (int i = 0; i < 200; ++i) {
    body += "ữ";  // three bytes each
  }
  const std::string text = api_error_text(http_error(500, body));
  const std::string prefix = "Lỗi HTTP 500: ";
  ASSERT_EQ(text.rfind(prefix, 0), 0u);
  EXPECT_EQ(count_scalars(text.substr(prefix.size())), 160u);
  EXPECT_EQ(text.substr(prefix.size()), first_scalars(body, 160));

  const std::string exact(160, 'a');
  EXPECT_EQ(api_error_text(http_error(403, exact)), "Lỗi HTTP 403: " + exact);
  EXPECT_EQ(api_error_text(http_error(403, exact + "b")), "Lỗi HTTP 403: " + exact);
}

TEST(ApiErrorText, RateLimitHidesTheBody) {
  EXPECT_EQ(api_error_text(http_error(429, "secret details")),
            "Đang bị giới hạn tần suất hỏi hạn mức (không phải anh hết quota). App sẽ tự thử lại.");
}

TEST(ApiErrorText, OtherIsItsText) {
  EXPECT_EQ(api_error_text(other_error("Không có access_token")), "Không có access_token");
  EXPECT_EQ(api_error_text(network_error("error sending request for url (x)")),
            "Lỗi mạng: error sending request for url (x)");
  EXPECT_EQ(api_error_text(unreadable_answer_error("EOF at line 1 column 0")),
            "Phản hồi không đọc được: EOF at line 1 column 0");
  EXPECT_EQ(api_error_text(client_unavailable_error()), "HTTP client");
}

TEST(ApiErrorDebug, Forms) {
  EXPECT_EQ(api_error_debug(unauthorized_error()), "Unauthorized");
  EXPECT_EQ(api_error_debug(http_error(403, "{\"e\":\"x\\y\"}\n\tz\x01\x7F\u0085ư")),
            R"(Http(403, "{\"e\":\"x\\y\"}\n\tz\u{1}\u{7f}\u{85}ư"))");
  EXPECT_EQ(api_error_debug(other_error("Lỗi mạng: a\rb")), R"(Other("Lỗi mạng: a\rb"))");
  EXPECT_EQ(api_error_debug(http_error(500, "")), R"(Http(500, ""))");
}

}  // namespace
}  // namespace velmora
