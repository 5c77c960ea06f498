/*
 * Assembles the fixed-at-build-time Bundle and also places the bundle properties in the executable
 * as an ELF note. build_bundle first parses the version, loads the window and application icons
 * from the embedded icon files and resolves the access-control tables from the built-in manifests
 * and the application's capabilities, returning the first failure unchanged. Only when all of
 * these succeed does it fill in the configuration, assets, icons, package info and bridge scripts.
 * build_bundle_on_own_thread runs the same builder on a thread with kBundleStackBytes of stack and
 * hands back its result. make_bundle_note computes the note entirely at compile time.
 */
#include "bundle/bundle.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/stack_thread.hpp"
#include "bundle/bridge_permissions.hpp"
#include "bundle/identity.hpp"

namespace velmora {
namespace {

// The bundle properties the executable carries outside any package: an ELF note of owner
// "Velmora" whose description is NUL-terminated "key=value" texts, so `readelf -n` and
// `readelf -p .note.velmora` show them.
constexpr std::string_view kBundleProperties[][2] = {
    {"CFBundleName", kProductName},
    {"CFBundleShortVersionString", kVersionText},
    {"CFBundleVersion", kVersionText},
};

// Counts the bytes of all "key=value" entries with their terminators: each adds its key, one byte
// for '=', its value and one byte for the NUL. For example, "CFBundleVersion" (15 characters) with
// a five-character version adds 15 + 1 + 5 + 1 = 22.
constexpr std::size_t bundle_properties_size() {
  std::size_t size = 0;
  for (const auto& [key, value] : kBundleProperties) {
    size += key.size() + 1 + value.size() + 1;
  }
  return size;
}

// Rounds up to a multiple of 4, because ELF note fields are 4-byte aligned: 8 stays 8, 9 gives 12
// and 0 stays 0.
constexpr std::size_t padded_to_word(std::size_t size) {
  return (size + 3) / 4 * 4;
}

// The note's name field is this text plus its NUL, so owner_size is 7 + 1 = 8, which is already a
// multiple of 4 and needs no padding.
constexpr std::string_view kNoteOwner = "Velmora";
// A type of the owner's own; "VLM" and 1.
constexpr std::uint32_t kNoteTypeBundleProperties = 0x564C4D01;

// Laid out as an ELF note: three 32-bit words (name size, description size, type), then the name
// and the description, each padded to 4 bytes. The size words hold the unpadded lengths.
struct BundleNote {
  std::uint32_t owner_size;
  std::uint32_t description_size;
  std::uint32_t type;
  std::array<char, padded_to_word(kNoteOwner.size() + 1)> owner;
  std::array<char, padded_to_word(bundle_properties_size())> description;
};

// Writes character by character so that the whole note can be constant-evaluated. The arrays start
// zeroed, which supplies the owner's NUL and all padding bytes. `at` ends exactly at
// bundle_properties_size(), since that function counts the same bytes this loop writes.
constexpr BundleNote make_bundle_note() {
  BundleNote note{static_cast<std::uint32_t>(kNoteOwner.size() + 1),
                  static_cast<std::uint32_t>(bundle_properties_size()),
                  kNoteTypeBundleProperties,
                  {},
                  {}};
  std::size_t at = 0;
  for (const char c : kNoteOwner) {
    note.owner[at++] = c;
  }
  at = 0;
  for (const auto& [key, value] : kBundleProperties) {
    for (const char c : key) {
      note.description[at++] = c;
    }
    note.description[at++] = '=';
    for (const char c : value) {
      note.description[at++] = c;
    }
    note.description[at++] = '\0';
  }
  return note;
}

// gnu::used keeps this otherwise unreferenced constant in the binary, and alignas(4) gives the
// section the 4-byte alignment that notes use.
[[gnu::section(".note.velmora"),
  gnu::used]] alignas(4) constexpr BundleNote kBundleNote = make_bundle_note();

// Sent with every page. serve_page appends each page's script hashes to script-src when
// add_script_hashes is on.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'";

constexpr std::string_view kUpdateManifestEndpoint = "https://releases.velmora.app/latest.json";

// Base64 of the minisign public-key file of the release signing key. The secret key is kept
// off the repository; tools/make_update_key.cpp made the pair.
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzZBOENGRDU5RkEzQTNBNQpS"
    "V1NsbzZPZjFjK294aTgzV0QzWFYwbEdabElYdVZkWWNEdUdCNlNIKy9EbElaMkk5N2plb1dvTwo=";

constexpr std::string_view kPackageDescription =
    "Xem quota Claude Code (5 giờ, tuần) và nhận quà reset cho nhiều tài khoản";

// Starts from the WindowConfig defaults and overrides only what differs: the popup is created
// hidden, borderless, fixed at 370 x 600, kept on top and left off the taskbar.
WindowConfig popup_window() {
  WindowConfig popup;
  popup.label = "popup";
  popup.url = "index.html";
  popup.title = std::string(kDisplayName);
  popup.width = 370;
  popup.height = 600;
  popup.visible = false;
  popup.decorations = false;
  popup.resizable = false;
  popup.always_on_top = true;
  popup.skip_taskbar = true;
  return popup;
}

}  // namespace

// The checks run in a fixed order (version, window icon, application icons, access control), so
// the first step that fails decides the error returned.
Result<Bundle> build_bundle(const AssetTable& assets) {
  auto version = parse_semver(kVersionText);
  if (!version) {
    return fail("the package version " + std::string(kVersionText) + " is not a semantic version");
  }
  const auto icon_files = embedded_icon_files();
  auto default_window_icon = window_icon(icon_files);
  if (!default_window_icon) {
    return default_window_icon.error();
  }
  auto app_icon = application_icon(icon_files);
  if (!app_icon) {
    return app_icon.error();
  }
  auto access_control = resolve_access_control(builtin_acl_manifests(), app_capabilities());
  if (!access_control) {
    return access_control.error();
  }

  Bundle bundle;
  bundle.config.product_name = std::string(kProductName);
  bundle.config.version = std::string(kVersionText);
  bundle.config.identifier = std::string(kAppIdentifier);
  bundle.config.windows = {popup_window()};
  bundle.config.security.content_security_policy = std::string(kContentSecurityPolicy);
  bundle.config.security.freeze_prototype = false;
  bundle.config.security.add_script_hashes = true;
  bundle.config.security.asset_protocol = false;
  bundle.config.transparent_webviews = true;
  bundle.config.global_bridge = true;
  bundle.config.bundle_icons = {"icons/32x32.png", "icons/48x48.png", "icons/64x64.png",
                                "icons/128x128.png", "icons/256x256.png"};
  bundle.config.updater.endpoints = {std::string(kUpdateManifestEndpoint)};
  bundle.config.updater.pubkey = std::string(kUpdatePublicKey);

  bundle.assets = assets;
  bundle.default_window_icon = *default_window_icon;
  bundle.application_icon = std::move(*app_icon);
  // The authors field is left empty.
  bundle.package_info = PackageInfo{std::string(kProductName), *version, "",
                                    std::string(kPackageDescription), std::string(kPackageName)};
  bundle.access_control = std::move(*access_control);
  bundle.global_bridge_scripts = {GlobalBridgeScript::CoreBridge};
  return bundle;
}

// The lambda fills `built` by reference on the other thread. Reading it afterwards relies on the
// caller waiting for that thread. If the thread cannot be started, its error is returned instead.
Result<Bundle> build_bundle_on_own_thread(const AssetTable& assets) {
  std::optional<Result<Bundle>> built;
  const auto started =
      run_on_thread_with_stack(kBundleStackBytes, [&] { built.emplace(build_bundle(assets)); });
  if (!started) {
    return started.error();
  }
  return std::move(*built);
}

}  // namespace velmora
