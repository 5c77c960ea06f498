#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "base/unique_fd.hpp"

namespace velmora::testing {

// A listening loopback socket that nobody serves unless the test accepts on it: until then
// connections wait in the kernel's queue, as with a provider that stopped answering.
class LoopbackListener {
 public:
  LoopbackListener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(fd_.get(), 64), 0);
    EXPECT_EQ(::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    base_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }

  int fd() const { return fd_.get(); }
  std::string url(const std::string& path) const { return base_ + path; }

 private:
  UniqueFd fd_;
  std::string base_;
};

}  // namespace velmora::testing
