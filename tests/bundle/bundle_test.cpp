/*
 * Checks the bundle built from the embedded files: the application identity, the single popup
 * window, the security and bridge settings, the updater key, the icons, and the properties note
 * placed in the executable. built_bundle runs build_bundle_on_own_thread afresh for each test. The
 * last tests cover run_on_thread_with_stack, which runs work on a thread with a requested stack
 * size. The note reader walks the program's own ELF program headers at run time, so those checks
 * depend on the Linux dynamic loader.
 */
#include "bundle/bundle.hpp"

#include <gtest/gtest.h>
#include <link.h>
#include <pthread.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/stack_thread.hpp"

namespace velmora {
namespace {

Bundle built_bundle() {
  // A failed build records a test failure and returns a default Bundle, so the test keeps running
  // and reports its own mismatches instead of using an empty result.
  auto bundle = build_bundle_on_own_thread(embedded_web_files());
  EXPECT_TRUE(bundle.ok()) << bundle.error().text;
  return bundle.ok() ? std::move(*bundle) : Bundle{};
}

std::string base64_decode(std::string_view text) {
  // Decoded output is never longer than its text, so a buffer of the text's size is enough. The
  // original padded Base64 alphabet is used, and invalid input yields an empty string.
  std::string bytes(text.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  bytes.resize(size);
  return bytes;
}

TEST(Bundle, GivesTheApplicationsIdentity) {
  const Bundle bundle = built_bundle();
  EXPECT_EQ(bundle.config.product_name, "Korvatin");
  EXPECT_EQ(bundle.config.version, "1.0.2");
  EXPECT_EQ(bundle.config.identifier, "app.velmora.Velmora");
  EXPECT_FALSE(bundle.config.main_binary_name.has_value());

  const PackageInfo& package = bundle.package_info;
  EXPECT_EQ(package.name, "Korvatin");
  EXPECT_EQ(package.version.text(), "1.0.2");
  // authors is expected to be empty, not absent.
  EXPECT_EQ(package.authors, "");
  EXPECT_EQ(package.description,
            "Xem quota Claude Code (5 giờ, tuần) và nhận quà reset cho nhiều tài khoản");
  EXPECT_EQ(package.package_name, "korvatin");
}

TEST(Bundle, DeclaresTheHiddenFramelessPopupOnly) {
  const Bundle bundle = built_bundle();
  ASSERT_EQ(bundle.config.windows.size(), 1u);
  const WindowConfig& popup = bundle.config.windows[0];
  EXPECT_EQ(popup.label, "popup");
  EXPECT_EQ(popup.url, "index.html");
  EXPECT_EQ(popup.title, "Velmora");
  EXPECT_EQ(popup.width, 370);
  EXPECT_EQ(popup.height, 600);
  EXPECT_FALSE(popup.visible);
  EXPECT_FALSE(popup.decorations);
  EXPECT_FALSE(popup.resizable);
  EXPECT_TRUE(popup.always_on_top);
  EXPECT_TRUE(popup.skip_taskbar);

  // Every other key keeps the framework's default.
  WindowConfig expected;
  expected.label = "popup";
  expected.title = "Velmora";
  expected.width = 370;
  expected.visible = expected.decorations = expected.resizable = false;
  expected.always_on_top = expected.skip_taskbar = true;
  EXPECT_EQ(popup, expected);
}

TEST(WindowConfig, DefaultsToTheFrameworksOwnWindow) {
  const WindowConfig window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.width, 800);
  EXPECT_EQ(window.height, 600);
  EXPECT_TRUE(window.visible && window.decorations && window.resizable && window.create &&
              window.focus && window.focusable && window.shadow && window.maximizable &&
              window.minimizable && window.closable && window.drag_drop_enabled);
  EXPECT_FALSE(window.always_on_top || window.skip_taskbar || window.transparent || window.center ||
               window.fullscreen || window.maximized || window.always_on_bottom ||
               window.visible_on_all_workspaces || window.content_protected ||
               window.hidden_title || window.incognito);
  // These optional fields must be unset by default.
  EXPECT_FALSE(window.title || window.x || window.y || window.min_width || window.min_height ||
               window.max_width || window.max_height || window.theme || window.background_color);
  EXPECT_EQ(window.title_bar_style, TitleBarStyle::Visible);
}

TEST(Bundle, ServesEveryPageUnderTheConfiguredPolicy) {
  const Bundle bundle = built_bundle();
  const SecurityConfig& security = bundle.config.security;
  EXPECT_EQ(security.content_security_policy,
            "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'");
  EXPECT_TRUE(security.add_script_hashes);
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_FALSE(security.asset_protocol);
  EXPECT_TRUE(bundle.config.global_bridge);
  EXPECT_TRUE(bundle.config.transparent_webviews);
  EXPECT_EQ(bundle.global_bridge_scripts,
            (std::vector<GlobalBridgeScript>{GlobalBridgeScript::CoreBridge}));
  // These are the same 119 commands the access-control tests expect.
  EXPECT_EQ(bundle.access_control.allowed_commands.size(), 119u);
  EXPECT_TRUE(asset_get(bundle.assets, "/index.html").has_value());
}

TEST(Bundle, PointsTheUpdaterAtOneStaticManifestAndAMinisignKey) {
  const Bundle bundle = built_bundle();
  EXPECT_EQ(bundle.config.updater.endpoints,
            (std::vector<std::string>{"https://releases.velmora.app/latest.json"}));

  // The key is the Base64 of a whole minisign public-key file: its comment line names the key
  // id, and its key line is the Base64 of "Ed", that id and the Ed25519 public key.
  const std::string& pubkey = bundle.config.updater.pubkey;
  ASSERT_EQ(pubkey.size(), 152u);
  const std::string file = base64_decode(pubkey);
  const std::string comment_prefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(file.starts_with(comment_prefix));
  const auto line_end = file.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  const std::string key_id_hex =
      file.substr(comment_prefix.size(), line_end - comment_prefix.size());
  ASSERT_EQ(key_id_hex.size(), 16u);
  ASSERT_TRUE(file.ends_with("\n"));
  // The key line runs from just after the first newline to just before the final one, so the
  // length drops two characters: the first newline and the trailing one.
  const std::string key = base64_decode(file.substr(line_end + 1, file.size() - line_end - 2));
  // "Ed" takes 2 bytes, the key id 8 and the Ed25519 public key 32, so the line decodes to 42
  // bytes.
  ASSERT_EQ(key.size(), 2u + 8 + crypto_sign_PUBLICKEYBYTES);
  EXPECT_EQ(key.substr(0, 2), "Ed");
  std::uint64_t key_id = 0;
  // Reads bytes 9 down to 2, so the id is little-endian and byte 9 ends up most significant. For
  // example, bytes 2..9 of 01 00 00 00 00 00 00 00 give 1, which the comment line writes as
  // 0000000000000001.
  for (std::size_t i = 10; i-- > 2;) {
    key_id = key_id << 8 | static_cast<unsigned char>(key[i]);
  }
  EXPECT_EQ(std::stoull(key_id_hex, nullptr, 16), key_id);
}

TEST(Bundle, CarriesTheIcons) {
  const Bundle bundle = built_bundle();
  EXPECT_EQ(bundle.default_window_icon.width, 32u);
  EXPECT_EQ(bundle.default_window_icon.height, 32u);
  // 32 × 32 pixels at four bytes each is 4096 bytes.
  EXPECT_EQ(bundle.default_window_icon.pixels.size(), 4096u);

  std::vector<unsigned> sizes;
  for (const PngImage& image : bundle.application_icon) {
    sizes.push_back(image.size);
  }
  EXPECT_EQ(sizes, (std::vector<unsigned>{32, 48, 64, 128, 256}));
  EXPECT_EQ(bundle.config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/48x48.png", "icons/64x64.png",
                                      "icons/128x128.png", "icons/256x256.png"}));

  // The tray icon is loaded on its own from the embedded icon files and must have size 44.
  const auto tray = tray_icon(embedded_icon_files());
  ASSERT_TRUE(tray.ok()) << tray.error().text;
  EXPECT_EQ(tray->size, 44u);
}

TEST(Icons, RefuseFilesOfTheWrongShape) {
  const auto files = embedded_icon_files();
  std::vector<EmbeddedFile> renamed;
  for (const EmbeddedFile& file : files) {
    // Each PNG under another size's name, and the raw icon cut short.
    if (file.key == "/48x48.png") {
      renamed.push_back({"/32x32.png", file.data});
      renamed.push_back({"/tray.png", file.data});
    } else if (file.key == "/32x32.rgba") {
      renamed.push_back({file.key, file.data.first(4095)});
    }
  }
  EXPECT_FALSE(window_icon(renamed).ok());
  EXPECT_FALSE(application_icon(renamed).ok());
  EXPECT_FALSE(tray_icon(renamed).ok());
  EXPECT_FALSE(window_icon({}).ok());
}

// The bundle properties note of the running executable, as "key=value" texts.
std::vector<std::string> bundle_note_of_this_program() {
  std::vector<std::string> properties;
  // dl_iterate_phdr visits each loaded object. The callback scans that object's PT_NOTE segments
  // for notes whose name equals the eight bytes given, terminating NUL included, and splits each
  // matching descriptor at every NUL into key=value texts.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        auto& found = *static_cast<std::vector<std::string>*>(out);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_NOTE) {
            continue;
          }
          // The name and the descriptor are each padded up to the segment alignment, which is at
          // least 4; for example, an 8-byte name stays 8 and a 5-byte one becomes 8.
          const std::size_t align = segment.p_align < 4 ? 4 : segment.p_align;
          const auto pad = [&](std::size_t n) { return (n + align - 1) / align * align; };
          const char* at = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
          const char* end = at + segment.p_memsz;
          while (at + sizeof(ElfW(Nhdr)) <= end) {
            ElfW(Nhdr) header;
            std::memcpy(&header, at, sizeof header);
            const char* name = at + sizeof header;
            const char* description = name + pad(header.n_namesz);
            if (std::string_view(name, header.n_namesz) == std::string_view("Velmora\0", 8)) {
              std::string_view text(description, header.n_descsz);
              while (!text.empty()) {
                const auto stop = text.find('\0');
                found.emplace_back(text.substr(0, stop));
                // A final text without a terminating NUL is still taken whole.
                text.remove_prefix(stop == std::string_view::npos ? text.size() : stop + 1);
              }
            }
            at = description + pad(header.n_descsz);
          }
        }
        return 1;  // the first object is the program itself
      },
      &properties);
  return properties;
}

TEST(BundleProperties, TravelInTheExecutableAsANote) {
  EXPECT_EQ(bundle_note_of_this_program(),
            (std::vector<std::string>{"CFBundleName=Korvatin", "CFBundleShortVersionString=1.0.2",
                                      "CFBundleVersion=1.0.2"}));
}

TEST(StackThread, RunsTheWorkOnAThreadWithTheAskedStack) {
  constexpr std::size_t kStack = kBundleStackBytes;
  std::size_t seen_stack = 0;
  pthread_t worker{};
  const auto ran = run_on_thread_with_stack(kStack, [&] {
    // An ASSERT failure here only leaves the lambda, so the checks after the call still run.
    worker = pthread_self();
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &seen_stack);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(ran.ok()) << ran.error().text;
  // The stack the thread reports must be at least the size asked for, and that size is pinned at 8
  // MiB.
  EXPECT_GE(seen_stack, kStack);
  EXPECT_EQ(kStack, 8u * 1024 * 1024);
  EXPECT_FALSE(pthread_equal(worker, pthread_self()));
}

TEST(StackThread, ReportsAStackItCannotSetUp) {
  bool ran_work = false;
  // Below the smallest stack a thread may have.
  const auto ran = run_on_thread_with_stack(1, [&] { ran_work = true; });
  ASSERT_FALSE(ran.ok());
  // The message gives the size in whole MiB, so 1 byte shows as 0MiB, and the work must never have
  // run.
  EXPECT_EQ(ran.error().text, "unable to create thread with 0MiB stack");
  EXPECT_FALSE(ran_work);
}

}  // namespace
}  // namespace velmora
