#pragma once

#include <httplib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "support/release_signing.hpp"

namespace velmora::testing {

// A key pair and signatures made by the stock `minisign` tool, in a folder of their own.
class MinisignTool {
 public:
  explicit MinisignTool(std::filesystem::path folder);

  // The Base64 text of the tool's public-key file.
  std::string pubkey() const;

  // Signs `data` saved as `file_name` with the tool's default trusted comment
  // ("timestamp:<secs>\tfile:<file_name>") and gives the Base64 text of the signature file.
  std::string sign(std::string_view file_name, std::string_view data, bool legacy = false) const;

 private:
  std::filesystem::path folder_;
};

// A temporary folder that is removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// An HTTP server on 127.0.0.1 at a port the system picks, serving from its own thread.
class LoopbackServer {
 public:
  LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  httplib::Server& routes() { return server_; }
  std::string url(std::string_view path) const;
  void start();

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velmora::testing
