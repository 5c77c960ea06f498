#include "updater/release_support.hpp"

#include <stdlib.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

namespace {

std::string bytes_of(const auto& array) {
  return std::string(reinterpret_cast<const char*>(array.data()), array.size());
}

}  // namespace

std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

TestKey TestKey::generate() {
  if (sodium_init() < 0) {
    throw std::runtime_error("libsodium failed to initialise");
  }
  TestKey key;
  crypto_sign_keypair(key.public_key.data(), key.secret_key.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

std::string TestKey::pubkey() const {
  const std::string line = to_base64("Ed" + bytes_of(key_id) + bytes_of(public_key));
  return to_base64("untrusted comment: minisign public key\n" + line + "\n");
}

std::string sign_release(const TestKey& key, std::string_view data,
                         std::string_view trusted_comment, SignatureForm form) {
  std::string message(data);
  std::string algorithm = "Ed";
  if (form == SignatureForm::kPrehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(),
                       reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                       0);
    message = bytes_of(hash);
    algorithm = "ED";
  }
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       key.secret_key.data());
  const std::string global_message = bytes_of(signature) + std::string(trusted_comment);
  std::array<std::uint8_t, crypto_sign_BYTES> global{};
  crypto_sign_detached(global.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), key.secret_key.data());
  const std::string file = "untrusted comment: signature from minisign secret key\n" +
                           to_base64(algorithm + bytes_of(key.key_id) + bytes_of(signature)) +
                           "\ntrusted comment: " + std::string(trusted_comment) + "\n" +
                           to_base64(bytes_of(global)) + "\n";
  return to_base64(file);
}

MinisignTool::MinisignTool(fs::path folder) : folder_(std::move(folder)) {
  if (!run_and_capture("minisign", {"-G", "-W", "-p", (folder_ / "key.pub").string(), "-s",
                                    (folder_ / "key.sec").string()})) {
    throw std::runtime_error("minisign could not make a key pair");
  }
}

std::string MinisignTool::pubkey() const {
  return to_base64(read_file(folder_ / "key.pub").value());
}

std::string MinisignTool::sign(std::string_view file_name, std::string_view data,
                               bool legacy) const {
  const fs::path file = folder_ / file_name;
  if (!replace_file(file, data)) {
    throw std::runtime_error("cannot write the release file");
  }
  std::vector<std::string> args = {"-S", "-s", (folder_ / "key.sec").string(), "-m", file.string()};
  if (legacy) {
    args.emplace_back("-l");
  }
  if (!run_and_capture("minisign", args)) {
    throw std::runtime_error("minisign could not sign");
  }
  return to_base64(read_file(file.string() + ".minisig").value());
}

TempFolder::TempFolder() {
  std::string pattern = (fs::temp_directory_path() / "velmora-updater-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

LoopbackServer::LoopbackServer() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("cannot bind a loopback port");
  }
}

void LoopbackServer::start() {
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() only reaches a server that runs, so wait until it does.
  while (!server_.is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LoopbackServer::~LoopbackServer() {
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace velmora::testing
