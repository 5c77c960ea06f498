#include "shell/selftest.hpp"

#include <cstdio>

namespace velmora {

Task<> run_selftest(App& app) {
  // The checks arrive with the provider requests and the login listener. Until then the
  // self-test has nothing to check, which must not pass for success.
  std::fputs("velmora: the self-test is not built into this version\n", stderr);
  app.framework.request_exit(1);
  co_return;
}

}  // namespace velmora
