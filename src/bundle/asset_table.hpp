#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// One file built into the executable, under its path with a leading "/".
struct EmbeddedFile {
  std::string_view key;
  std::span<const unsigned char> data;
};

// The Content-Security-Policy hash sources ("'sha256-…'") that one page's scripts need.
struct CspHashList {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// The web files of the pages, each stored Brotli-compressed, with the hash sources of their
// scripts. A view over data that lives as long as the process; `files` and `pages` are ordered
// by key.
struct AssetTable {
  std::span<const EmbeddedFile> files;
  std::span<const std::string_view> global_hashes;
  std::span<const CspHashList> pages;
};

// The plain bytes of the file stored under exactly `key`, decompressed anew on every call; none
// when there is no such file or its data does not decompress.
std::optional<std::string> asset_get(const AssetTable& table, std::string_view key);

// The hash sources that apply to the page under `key`: its own, then the global ones.
std::vector<std::string_view> asset_csp_hashes(const AssetTable& table, std::string_view key);

// The table of the project's ui/ folder, generated at build time by tools/embed_assets.
AssetTable embedded_web_files();

}  // namespace velmora
