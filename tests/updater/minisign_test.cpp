/*
 * Tests verify_minisign and read_minisign_public_key, using signatures made in memory by
 * sign_release in both the legacy and the prehashed form, and files made by the stock minisign
 * tool. A good signature gives back its trusted comment. Changed data, a changed trusted comment,
 * another key, or a malformed file or key each give a fixed error text. with_line rewrites one
 * line of a signature file to build the tampered and malformed cases.
 */
#include "updater/minisign.hpp"

#include <gtest/gtest.h>

#include "updater/release_support.hpp"

namespace velmora {
namespace {

using testing::MinisignTool;
using testing::sign_release;
using testing::SignatureForm;
using testing::TempFolder;
using testing::TestKey;
using testing::to_base64;

constexpr std::string_view kData = "#!/bin/sh\necho new release\n";
// The trusted comment signed in these tests; a successful verification must hand back exactly this
// text.
constexpr std::string_view kComment = "timestamp:1797100658\tfile:velmora-1.0.3";

// Returns the key read from `pubkey`, reporting a failed read through EXPECT_TRUE.
MinisignPublicKey key_of(const std::string& pubkey) {
  auto key = read_minisign_public_key(pubkey);
  EXPECT_TRUE(key) << key.error().text;
  return *key;
}

// The decoded signature file with one of its lines replaced.
std::string with_line(const std::string& encoded, std::size_t index, const std::string& line) {
  std::string text;
  std::vector<std::string> lines;
  // Decoded Base64 is never longer than its input, so a buffer of the input's size is enough;
  // `length` receives the real size, and the resize trims to it.
  std::string decoded(encoded.size(), '\0');
  std::size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                    encoded.data(), encoded.size(), nullptr, &length, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  decoded.resize(length);
  std::size_t start = 0;
  // Splits on '\n'. Any text after the last newline is dropped, and each kept line gets its
  // newline back when the file is rebuilt.
  for (std::size_t end; (end = decoded.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(decoded.substr(start, end - start));
  }
  // As the cases below use them, index 1 is the signature line, 2 the trusted comment line and 3
  // the global signature; at() throws for an index past the end.
  lines.at(index) = line;
  for (const auto& l : lines) {
    text += l + "\n";
  }
  return to_base64(text);
}

// Each TEST_P runs once for every signature form listed in INSTANTIATE_TEST_SUITE_P.
class MinisignTest : public ::testing::TestWithParam<SignatureForm> {};

TEST_P(MinisignTest, VerifiesAndGivesTheTrustedComment) {
  const auto key = TestKey::generate();
  const auto comment =
      verify_minisign(key_of(key.pubkey()), sign_release(key, kData, kComment, GetParam()), kData);
  ASSERT_TRUE(comment) << comment.error().text;
  EXPECT_EQ(*comment, kComment);
}

TEST_P(MinisignTest, RejectsATamperedFile) {
  const auto key = TestKey::generate();
  const auto signature = sign_release(key, kData, kComment, GetParam());
  const auto result = verify_minisign(key_of(key.pubkey()), signature, "#!/bin/sh\necho evil\n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "The signature verification failed");
}

TEST_P(MinisignTest, RejectsAChangedTrustedComment) {
  const auto key = TestKey::generate();
  // Only the version inside the trusted comment changes. The global signature covers that comment,
  // so verification fails even though the file data is intact.
  const auto signature = with_line(sign_release(key, kData, kComment, GetParam()), 2,
                                   "trusted comment: timestamp:1797100658\tfile:velmora-9.0.0");
  const auto result = verify_minisign(key_of(key.pubkey()), signature, kData);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "The signature verification failed");
}

INSTANTIATE_TEST_SUITE_P(BothForms, MinisignTest,
                         ::testing::Values(SignatureForm::kLegacy, SignatureForm::kPrehashed));

TEST(MinisignKeyTest, RejectsASignatureByAnotherKey) {
  const auto trusted = TestKey::generate();
  const auto other = TestKey::generate();
  const auto result =
      verify_minisign(key_of(trusted.pubkey()), sign_release(other, kData, kComment), kData);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text,
            "The signature was created with a different key than the one provided");
}

TEST(MinisignKeyTest, RejectsAnotherKeyThatClaimsTheTrustedKeyId) {
  const auto trusted = TestKey::generate();
  auto other = TestKey::generate();
  // The copied key id gets past the key-id check, so the failure comes from the signature itself.
  // That gives the general verification error rather than the different-key text.
  other.key_id = trusted.key_id;
  const auto result =
      verify_minisign(key_of(trusted.pubkey()), sign_release(other, kData, kComment), kData);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "The signature verification failed");
}

TEST(MinisignFormatTest, NamesWhatIsWrongWithTheSignatureFile) {
  const auto key = TestKey::generate();
  const auto good = sign_release(key, kData, kComment);
  // A signature line of the usual shape, two algorithm bytes then key-id and signature filler,
  // with an algorithm the verifier does not know.
  const std::string unknown_algorithm =
      to_base64("Ex" + std::string(8, 'k') + std::string(64, 's'));
  struct Case {
    std::string name;
    std::string signature;
    std::string text;
  };
  // Bad outer Base64 and an unknown algorithm each have their own text; every other structural
  // fault inside the file shares "Invalid encoding in minisign data".
  const std::vector<Case> cases = {
      {"not Base64", "%%%not base64%%%", "The update signature is not valid Base64 text"},
      {"not a signature file", to_base64("hello"), "Invalid encoding in minisign data"},
      {"signature line not Base64", with_line(good, 1, "@@@"), "Invalid encoding in minisign data"},
      {"signature line too short", with_line(good, 1, to_base64("EDshort")),
       "Invalid encoding in minisign data"},
      {"no trusted comment prefix", with_line(good, 2, "timestamp:1"),
       "Invalid encoding in minisign data"},
      {"global signature too short", with_line(good, 3, to_base64("short")),
       "Invalid encoding in minisign data"},
      {"unknown algorithm", with_line(good, 1, unknown_algorithm),
       "This signature algorithm is not supported by this implementation"},
  };
  for (const auto& c : cases) {
    const auto result = verify_minisign(key_of(key.pubkey()), c.signature, kData);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text, c.text) << c.name;
  }
}

TEST(MinisignFormatTest, NamesWhatIsWrongWithThePublicKey) {
  struct Case {
    std::string name;
    std::string pubkey;
    std::string text;
  };
  // A key must be the Base64 of the whole public-key file. A bare key line, a key line too short,
  // or a different algorithm is each refused.
  const std::vector<Case> cases = {
      {"not Base64", "RWS!!", "The updater public key is not valid Base64 text"},
      {"bare key line", to_base64("RWSekZk3dBc5RnUxEt0DaZBL/rhhcPAlAILwIieLSVIn0m3XC9dhIN1y"),
       "Invalid encoding in minisign data"},
      {"short key", to_base64("untrusted comment: k\n" + to_base64("Ed12345678") + "\n"),
       "Invalid encoding in minisign data"},
      {"another algorithm",
       to_base64("untrusted comment: k\n" + to_base64("EX" + std::string(40, 'k')) + "\n"),
       "Unexpected signature algorithm"},
  };
  for (const auto& c : cases) {
    const auto result = read_minisign_public_key(c.pubkey);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().text, c.text) << c.name;
  }
}

TEST(MinisignToolTest, VerifiesWhatTheStockToolSignsInBothForms) {
  TempFolder folder;
  MinisignTool tool(folder.path());
  // The tool signs prehashed by default and in the legacy form with -l, so both forms are covered.
  // Its trusted comment holds the signing time, so only the start and the file part are compared.
  for (const bool legacy : {false, true}) {
    const auto comment =
        verify_minisign(key_of(tool.pubkey()), tool.sign("velmora-1.0.3", kData, legacy), kData);
    ASSERT_TRUE(comment) << comment.error().text;
    EXPECT_TRUE(comment->starts_with("timestamp:")) << *comment;
    EXPECT_NE(comment->find("\tfile:velmora-1.0.3"), std::string::npos) << *comment;
  }
}

}  // namespace
}  // namespace velmora
