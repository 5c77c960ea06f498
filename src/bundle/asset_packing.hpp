#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

// How files are packed into the executable. The build-time embedding tool compiles this file
// too, so what it writes and what the program reads agree by construction.
namespace velmora {

std::string brotli_compress(std::string_view plain);

// None when the data is not one complete Brotli stream.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed);

// The Content-Security-Policy source that admits a script with exactly these bytes:
// "'sha256-" + standard Base64 (with padding) of its SHA-256 + "'".
std::string csp_hash_source(std::string_view script);

// A file of a folder, under its path within the folder with a leading "/".
struct FolderFile {
  std::string key;
  std::string bytes;
};

// Every regular file below `folder`, ordered by key.
Result<std::vector<FolderFile>> read_folder(const std::filesystem::path& folder);

// A folder of web files ready to embed: the files compressed, ordered by key; the hash sources
// of the scripts that every page admits, in the order asked for; and the keys of the pages
// (the ".html" files), each of which gets a list of its own, empty here.
struct PackedWebFiles {
  std::vector<FolderFile> compressed_files;
  std::vector<std::string> global_hashes;
  std::vector<std::string> page_keys;
};

// Packs `folder`. `global_scripts` names the scripts (file names within the folder) whose
// hashes every page's policy carries, in that order; each must exist, and every ".js" file of
// the folder must be among them, so no script is ever served without its hash.
Result<PackedWebFiles> pack_web_folder(const std::filesystem::path& folder,
                                       std::span<const std::string> global_scripts);

}  // namespace velmora
