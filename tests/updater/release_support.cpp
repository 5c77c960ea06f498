/*
 * Helpers for the updater tests. MinisignTool runs the minisign command to make a key pair and to
 * sign files in its folder. TempFolder makes a unique folder with mkdtemp and removes it, with its
 * contents, when destroyed. LoopbackServer binds an httplib server to a free loopback port and
 * serves from its own thread once start() is called. Setup failures throw std::runtime_error.
 */
#include "updater/release_support.hpp"

#include <stdlib.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

MinisignTool::MinisignTool(fs::path folder) : folder_(std::move(folder)) {
  // -W leaves the secret key without a password, so sign() runs without asking for input.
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
  // mkdtemp replaces the trailing XXXXXX in place, so afterwards `pattern` holds the name of the
  // folder it created.
  std::string pattern = (fs::temp_directory_path() / "velmora-updater-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder");
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // The error_code overload keeps the destructor from throwing when the removal fails.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

LoopbackServer::LoopbackServer() {
  port_ = server_.bind_to_any_port("127.0.0.1");
  // A value of 0 or below means no port could be bound.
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
  // A server that was never started has no thread, so there is nothing to stop or join.
  if (thread_.joinable()) {
    server_.stop();
    thread_.join();
  }
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

}  // namespace velmora::testing
