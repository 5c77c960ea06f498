/*
 * Tests SelfUpdater end to end against a loopback HTTP server. The fixture serves a manifest at
 * /latest.json, a release at /release and the same release trickled at /trickled, each built from
 * fields guarded by `mutex_` that a test sets first. check() reads the manifest and compares its
 * version with the running 1.0.2. download_and_install then fetches the release, verifies its
 * minisign signature and the version it names, and replaces the application file, which starts as
 * a copy of /bin/true. After each failure, expect_untouched checks that the file and its folder
 * are as they were.
 */
#include "updater/self_updater.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "support/loopback_listener.hpp"
#include "support/run_task.hpp"
#include "updater/release_support.hpp"
#include "updater/restart.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::MinisignTool;
using testing::sign_release;
using testing::SignatureForm;
using testing::TempFolder;
using testing::TestKey;

// Leaves a marker beside itself with the arguments it was started with.
constexpr std::string_view kRelease =
    "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/marker\"\n";
// The file name in this comment carries version 1.0.3, matching what serve() announces; the
// updater compares the two.
constexpr std::string_view kReleaseComment =
    "timestamp:1797100658\tfile:velmora-1.0.3_linux-x86_64";

// Builds a manifest whose only platform entry is linux-x86_64, the entry the updater looks up.
std::string manifest_for(std::string_view version, std::string_view url,
                         std::string_view signature) {
  return R"({"version": ")" + std::string(version) +
         R"(", "notes": "…", "pub_date": "2026-12-20T00:00:00Z", "platforms": {"linux-x86_64": )" +
         R"({"signature": ")" + std::string(signature) + R"(", "url": ")" + std::string(url) +
         R"("}}})";
}

class SelfUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A real executable, so the folder starts with only `velmora`; its bytes are kept in original_
    // for expect_untouched.
    fs::copy_file("/bin/true", app_);
    fs::permissions(app_, fs::perms(0755));
    original_ = read_file(app_).value();
    // The handlers run on the server's thread, so they use the shared fields under mutex_. The
    // Accept header is kept so that tests can check what the updater asked for.
    server_.routes().Get("/latest.json",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           std::lock_guard lock(mutex_);
                           manifest_accept_ = req.get_header_value("Accept");
                           res.status = manifest_status_;
                           res.set_content(manifest_, "application/json");
                         });
    server_.routes().Get("/release", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      release_accept_ = req.get_header_value("Accept");
      res.status = release_status_;
      res.set_content(release_, "application/octet-stream");
    });
    // The release again, `trickle_bytes_` at a time every `trickle_interval_`.
    server_.routes().Get("/trickled", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // The body, chunk size and interval are copied when the request arrives, so changing the
      // fields later does not affect a download already under way.
      res.set_chunked_content_provider(
          "application/octet-stream",
          [this, body = release_, bytes = trickle_bytes_, interval = trickle_interval_](
              std::size_t offset, httplib::DataSink& sink) {
            // There is no wait before the first chunk; each later chunk comes one interval after
            // the one before it.
            if (offset > 0) {
              std::this_thread::sleep_for(interval);
            }
            // With the defaults, 1 byte every 200 ms, this sends 5 bytes a second; with 300 bytes
            // every 100 ms it sends 3000.
            const std::size_t n = std::min(bytes, body.size() - offset);
            // Returning false ends the response, as happens when the client has gone away.
            if (!sink.is_writable() || !sink.write(body.data() + offset, n)) {
              return false;
            }
            if (offset + n == body.size()) {
              sink.done();
            }
            return true;
          });
    });
    // start() returns only once the server runs, so a test can make requests right away.
    server_.start();
  }

  UpdaterSettings settings(std::string pubkey = {}) {
    return UpdaterSettings{
        .manifest_url = server_.url("/latest.json"),
        .pubkey = pubkey.empty() ? key_.pubkey() : pubkey,
        .running_version = *parse_semver("1.0.2"),
        .executable = app_,
        .allow_loopback_http = true,
        .limits = limits_,
    };
  }

  SelfUpdater updater(std::string pubkey = {}) {
    auto made = SelfUpdater::create(settings(std::move(pubkey)));
    EXPECT_TRUE(made) << made.error().text;
    return std::move(made).value();
  }

  void serve(std::string_view version, std::string_view signature, std::string_view body = kRelease,
             int release_status = 200) {
    std::lock_guard lock(mutex_);
    manifest_ = manifest_for(version, server_.url("/release"), signature);
    release_ = std::string(body);
    release_status_ = release_status;
  }

  // Runs check() to completion on runtime_ and returns the update it found, expecting that one
  // exists.
  AvailableUpdate checked(const SelfUpdater& u) {
    auto found = testing::run_task(runtime_, u.check());
    EXPECT_TRUE(found) << found.error().text;
    EXPECT_TRUE(found && found->has_value());
    return found->value();
  }

  Status install(const SelfUpdater& u) {
    // The progress and finished callbacks do nothing here; tests that count them call
    // download_and_install themselves.
    return testing::run_task(runtime_, u.download_and_install(
                                           checked(u), [](std::size_t) {}, [] {}));
  }

  // The application file is untouched and nothing was left beside it.
  void expect_untouched() {
    EXPECT_EQ(read_file(app_), original_);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::set<std::string>{"velmora"});
  }

  // Runs the task and gives its outcome, or none when it has not come within `limit`; a task
  // still waiting then is dropped with the runtime.
  template <typename T>
  std::optional<T> outcome_within(Task<T> task, std::chrono::seconds limit) {
    // The promise is shared so the spawned task can still set it after this function has returned
    // on a timeout.
    auto promise = std::make_shared<std::promise<T>>();
    auto outcome = promise->get_future();
    // The task and the promise are coroutine parameters rather than lambda captures, so they live
    // in the coroutine frame for as long as it runs, after the temporary lambda is gone.
    runtime_.spawn([](Task<T> inner, std::shared_ptr<std::promise<T>> done) -> Task<> {
      done->set_value(co_await std::move(inner));
    }(std::move(task), promise));
    if (outcome.wait_for(limit) != std::future_status::ready) {
      return std::nullopt;
    }
    return outcome.get();
  }

  // Announces the release at `path`, signed.
  void announce_at(std::string_view path, std::string_view body) {
    std::lock_guard lock(mutex_);
    release_ = std::string(body);
    // The manifest announces 1.0.3 at `path` with a valid signature of `body`, so the release
    // verifies once it is downloaded.
    manifest_ = manifest_for("1.0.3", server_.url(path), sign_release(key_, body, kReleaseComment));
  }

  // settings() reads this on each call, so a test changes it before calling updater().
  UpdaterLimits limits_;
  TempFolder folder_;
  TestKey key_ = TestKey::generate();
  // Built from folder_, which must come first because members are initialised in declaration
  // order.
  fs::path app_ = folder_.path() / "velmora";
  std::string original_;
  LoopbackServer server_;
  std::mutex mutex_;
  std::string manifest_;
  int manifest_status_ = 200;
  std::string manifest_accept_;
  std::string release_;
  int release_status_ = 200;
  std::string release_accept_;
  std::size_t trickle_bytes_ = 1;
  std::chrono::milliseconds trickle_interval_{200};
  // Declared last, so it is destroyed first, dropping any waiting task before the server and
  // folders are gone.
  AsyncRuntime runtime_{1};
};

TEST_F(SelfUpdaterTest, FindsNoUpdateAtOrBelowTheRunningVersion) {
  // Equal versions, with or without a v prefix or build metadata, a prerelease of 1.0.2 and a
  // lower version all count as no update. The signature is never checked because nothing is
  // downloaded.
  for (const auto* version : {"1.0.2", "v1.0.2", "1.0.2+build.9", "1.0.2-rc.9", "0.9.0"}) {
    serve(version, "unused");
    const auto found = testing::run_task(runtime_, updater().check());
    ASSERT_TRUE(found) << version << ": " << found.error().text;
    EXPECT_FALSE(found->has_value()) << version;
  }
}

TEST_F(SelfUpdaterTest, FindsANewerRelease) {
  struct Case {
    std::string announced;
    std::string version;
  };
  // A prerelease above the running version, such as 1.0.3-rc.1, counts as newer. The leading v is
  // dropped, and build metadata stays in the version text.
  for (const auto& c : std::vector<Case>{{"1.0.3", "1.0.3"},
                                         {"v1.0.3", "1.0.3"},
                                         {"1.0.3-rc.1", "1.0.3-rc.1"},
                                         {"2.0.0-alpha+exp", "2.0.0-alpha+exp"}}) {
    serve(c.announced, "the-signature");
    const auto found = testing::run_task(runtime_, updater().check());
    ASSERT_TRUE(found && found->has_value()) << c.announced;
    EXPECT_EQ((*found)->version, c.version);
    EXPECT_EQ((*found)->download_url, server_.url("/release"));
    EXPECT_EQ((*found)->signature, "the-signature");
  }
  EXPECT_EQ(manifest_accept_, "application/json");
}

TEST_F(SelfUpdaterTest, AFailingCheckGivesTheReleaseText) {
  struct Case {
    std::string name;
    int status;
    std::string body;
  };
  // A 500 that carries a valid manifest still fails, so the status is checked and not only the
  // body. Every case gives the same text.
  const std::vector<Case> cases = {
      {"server error", 500, manifest_for("1.0.3", "https://example.invalid/r", "s")},
      {"not found", 404, ""},
      {"garbage", 200, "<html>maintenance</html>"},
      {"no version", 200, R"({"url": "https://example.invalid/r", "signature": "s"})"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex_);
      manifest_status_ = c.status;
      manifest_ = c.body;
    }
    const auto found = testing::run_task(runtime_, updater().check());
    ASSERT_FALSE(found) << c.name;
    EXPECT_EQ(found.error().text, "Could not fetch a valid release JSON from the remote") << c.name;
  }
  auto unreachable = settings();
  // Nothing in this test listens on loopback port 1, so the connection fails without any server.
  unreachable.manifest_url = "http://127.0.0.1:1/latest.json";
  const auto found = testing::run_task(runtime_, SelfUpdater::create(unreachable)->check());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text, "Could not fetch a valid release JSON from the remote");
  expect_untouched();
}

// The manifest is asked with a time limit of its own: a server that takes the connection and
// never answers ends the check within it.
TEST_F(SelfUpdaterTest, ACheckOfAServerThatNeverAnswersEndsWithinItsLimit) {
  const testing::LoopbackListener silent;
  // The listener accepts but never answers. With a one-second limit, the check should end well
  // within the sixty seconds outcome_within waits.
  limits_.manifest_time_limit = std::chrono::seconds(1);
  auto hanging = settings();
  hanging.manifest_url = silent.url("/latest.json");
  const auto found =
      outcome_within(SelfUpdater::create(hanging)->check(), std::chrono::seconds(60));
  ASSERT_TRUE(found) << "the check did not end";
  ASSERT_FALSE(*found);
  EXPECT_EQ(found->error().text, "Could not fetch a valid release JSON from the remote");
}

// A download goes on however long it takes while it moves, and ends once it stalls: a server
// that never answers, or one that trickles below the rate.
TEST_F(SelfUpdaterTest, ADownloadEndsOnceItStalls) {
  const testing::LoopbackListener silent;
  // At least 1024 bytes in each one-second period. The silent listener sends nothing, and the
  // default trickle sends 5 bytes a second, so both fall below it.
  limits_.download_stall =
      StallLimit{.min_bytes_per_second = 1024, .period = std::chrono::seconds(1)};
  for (const std::string& url : {silent.url("/release"), server_.url("/trickled")}) {
    SCOPED_TRACE(url);
    // Sets release_; the manifest is then rewritten so that its URL is this round's address,
    // signed for the same body.
    announce_at("/trickled", kRelease);
    {
      std::lock_guard lock(mutex_);
      manifest_ = manifest_for("1.0.3", url, sign_release(key_, kRelease, kReleaseComment));
    }
    const auto u = updater();
    const auto installed = outcome_within(u.download_and_install(
                                              checked(u), [](std::size_t) {}, [] {}),
                                          std::chrono::seconds(60));
    ASSERT_TRUE(installed) << "the download did not end";
    ASSERT_FALSE(*installed);
    // Only the start of the text is fixed; the rest of the message is not compared.
    EXPECT_THAT(installed->error().text, ::testing::StartsWith("Operation too slow."));
    expect_untouched();
  }
}

TEST_F(SelfUpdaterTest, ASlowDownloadThatKeepsMovingIsNotCut) {
  // A period of seconds: a busy machine may hold the server back for a moment, not that long.
  limits_.download_stall =
      StallLimit{.min_bytes_per_second = 100, .period = std::chrono::seconds(3)};
  // Six seconds at 3 kB a second: two periods, thirty times the rate.
  const std::string body = std::string(kRelease) + "# " + std::string(18000, '.') + "\n";
  announce_at("/trickled", body);
  {
    std::lock_guard lock(mutex_);
    // Set after announce_at, which leaves these fields alone; the provider copies them when the
    // request comes in.
    trickle_bytes_ = 300;
    trickle_interval_ = std::chrono::milliseconds(100);
  }
  const auto installed = install(updater());
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(read_file(app_), body);
}

TEST_F(SelfUpdaterTest, ANewerReleaseWithoutOurPlatformNamesIt) {
  {
    std::lock_guard lock(mutex_);
    // The manifest has only darwin-aarch64 and no release-wide entry, so check() itself fails with
    // the missing platform's name.
    manifest_ = R"({"version": "1.0.3", "platforms": {"darwin-aarch64":
                   {"signature": "s", "url": "https://example.invalid/mac"}}})";
  }
  const auto found = testing::run_task(runtime_, updater().check());
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text,
            "the platform `linux-x86_64` was not found in the response `platforms` object");
}

TEST_F(SelfUpdaterTest, RefusesAnAddressThatIsNotHttps) {
  auto production = settings();
  production.allow_loopback_http = false;
  const auto refused = SelfUpdater::create(production);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The configured updater endpoint must use the `https` protocol.");

  auto remote = settings();
  // An http address that is not loopback is refused even with allow_loopback_http on.
  remote.manifest_url = "http://releases.example.invalid/latest.json";
  EXPECT_FALSE(SelfUpdater::create(remote));

  auto https = settings();
  https.manifest_url = "https://releases.example.invalid/latest.json";
  https.allow_loopback_http = false;
  EXPECT_TRUE(SelfUpdater::create(https));
}

TEST_F(SelfUpdaterTest, RefusesAPublicKeyItCannotRead) {
  const auto refused = SelfUpdater::create(settings("bm90IGEga2V5"));  // "not a key"
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "Invalid encoding in minisign data");
}

TEST_F(SelfUpdaterTest, InstallsASignedReleaseInBothFormsAndRestartsIt) {
  for (const auto form : {SignatureForm::kLegacy, SignatureForm::kPrehashed}) {
    // Removes the marker from the previous form, so the check below proves that this round's
    // release ran.
    fs::remove(folder_.path() / "marker");
    serve("1.0.3", sign_release(key_, kRelease, kReleaseComment, form));
    const auto u = updater();
    std::size_t received = 0;
    int downloaded = 0;
    const auto installed = testing::run_task(
        runtime_, u.download_and_install(
                      checked(u), [&](std::size_t n) { received += n; }, [&] { ++downloaded; }));
    ASSERT_TRUE(installed) << installed.error().text;
    EXPECT_EQ(received, kRelease.size());
    EXPECT_EQ(downloaded, 1);
    EXPECT_EQ(release_accept_, "application/octet-stream");
    EXPECT_EQ(read_file(app_), kRelease);
    EXPECT_EQ(fs::status(app_).permissions(), fs::perms(0755));

    // The restart replaces the process, so it runs in a child: the marker proves that the new
    // file ran, with the arguments it was given.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)restart_process(u.executable(), {"velmora", "--selftest", "two words"});
      ::_exit(111);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // "velmora" becomes $0 and is left out of $@; the rest are printed one per line, with the
    // space in "two words" kept.
    EXPECT_EQ(read_file(folder_.path() / "marker"), "--selftest\ntwo words\n");
  }
}

TEST_F(SelfUpdaterTest, InstallsAReleaseSignedByTheStockMinisignTool) {
  TempFolder keys;
  MinisignTool tool(keys.path());
  // The tool's trusted comment names this file, which carries version 1.0.3, the version serve()
  // announces.
  serve("1.0.3", tool.sign("velmora-1.0.3_linux-x86_64.sh", kRelease));
  const auto installed = install(updater(tool.pubkey()));
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(read_file(app_), kRelease);
}

TEST_F(SelfUpdaterTest, RefusesReleasesThatDoNotVerify) {
  const auto other = TestKey::generate();
  struct Case {
    std::string name;
    std::string signature;
    std::string body;
    std::string text;
  };
  // The tampered body only differs from the signed bytes; it is refused before anything runs. A
  // comment naming 1.0.1, or naming no version, is refused even though its signature is valid.
  const std::vector<Case> cases = {
      {"another key", sign_release(other, kRelease, kReleaseComment), std::string(kRelease),
       "The signature was created with a different key than the one provided"},
      {"tampered file", sign_release(key_, kRelease, kReleaseComment),
       "#!/bin/sh\nrm -rf \"$HOME\"\n", "The signature verification failed"},
      {"signed for an older version",
       sign_release(key_, kRelease, "timestamp:1\tfile:velmora-1.0.1"), std::string(kRelease),
       "The update was signed for version 1.0.1 but the update endpoint announced version 1.0.3. "
       "The endpoint response may have been tampered with to force installing a different "
       "release."},
      {"no version signed", sign_release(key_, kRelease, "timestamp:1\tfile:release.sh"),
       std::string(kRelease), "The update signature does not name the version it was signed for"},
      {"signature not Base64", "@@@", std::string(kRelease),
       "The update signature is not valid Base64 text"},
  };
  for (const auto& c : cases) {
    serve("1.0.3", c.signature, c.body);
    const auto installed = install(updater());
    ASSERT_FALSE(installed) << c.name;
    EXPECT_EQ(installed.error().text, c.text) << c.name;
    expect_untouched();
  }
}

TEST_F(SelfUpdaterTest, AFailedDownloadNamesItsStatus) {
  struct Case {
    int status;
    std::string text;
  };
  // 599 has no reason phrase, so the text shows `<unknown status code>` in its place.
  for (const auto& c : std::vector<Case>{
           {404, "`Download request failed with status: 404 Not Found`"},
           {503, "`Download request failed with status: 503 Service Unavailable`"},
           {599, "`Download request failed with status: 599 <unknown status code>`"}}) {
    serve("1.0.3", sign_release(key_, kRelease, kReleaseComment), kRelease, c.status);
    const auto installed = install(updater());
    ASSERT_FALSE(installed) << c.status;
    EXPECT_EQ(installed.error().text, c.text);
    expect_untouched();
  }
}

TEST_F(SelfUpdaterTest, RefusesADownloadAddressThatIsNotHttps) {
  {
    std::lock_guard lock(mutex_);
    // The manifest itself comes over loopback http, but the release address it names must still
    // use https.
    manifest_ = manifest_for("1.0.3", "http://releases.example.invalid/velmora",
                             sign_release(key_, kRelease, kReleaseComment));
  }
  const auto installed = install(updater());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text,
            "The update address must use https: http://releases.example.invalid/velmora");
  expect_untouched();
}

}  // namespace
}  // namespace velmora
