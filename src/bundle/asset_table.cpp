/*
 * Reads the embedded table. A binary search by key finds either a file, decompressed anew on each
 * call, or a page's own hash list, which is followed by the global hashes.
 */
#include "bundle/asset_table.hpp"

#include <algorithm>

#include "bundle/asset_packing.hpp"

namespace velmora {
namespace {

// lower_bound needs `entries` ordered by key; the first entry not below `key` is used only on
// exact equality.
template <typename Entry>
const Entry* find_by_key(std::span<const Entry> entries, std::string_view key) {
  const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                   [](const Entry& e, std::string_view k) { return e.key < k; });
  return it != entries.end() && it->key == key ? &*it : nullptr;
}

}  // namespace

std::optional<std::string> asset_get(const AssetTable& table, std::string_view key) {
  const EmbeddedFile* file = find_by_key(table.files, key);
  if (file == nullptr) {
    return std::nullopt;
  }
  return brotli_decompress(file->data);
}

std::vector<std::string_view> asset_csp_hashes(const AssetTable& table, std::string_view key) {
  std::vector<std::string_view> hashes;
  // A key without a page list still receives the global hashes.
  if (const CspHashList* page = find_by_key(table.pages, key)) {
    hashes.assign(page->hashes.begin(), page->hashes.end());
  }
  hashes.insert(hashes.end(), table.global_hashes.begin(), table.global_hashes.end());
  return hashes;
}

}  // namespace velmora
