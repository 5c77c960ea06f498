/*
 * Checks the compressed web-asset table in several ways: the table embedded in the program against
 * the ui folder on disk, lookups by exact key, refusal of damaged compressed data, the CSP hash
 * form, folder packing with pack_web_folder, and the embed_assets tool that writes a table as C++
 * source. TempFolder gives each test a scratch directory that is removed along with it.
 * PackedTable turns a packing result into the views an AssetTable expects. array_bytes reads byte
 * arrays back out of generated source so they can be decompressed and compared.
 */
#include "bundle/asset_table.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/process.hpp"
#include "bundle/asset_packing.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// The ui folder sits two levels above the test data directory the build passes in.
const fs::path kUiFolder = fs::path(VELMORA_TEST_DATA_DIR) / ".." / ".." / "ui";

// The span views the string's own bytes without copying, so the string must outlive every table
// built from it.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "velmora-assets-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer.
    path_ = mkdtemp(pattern.data());
  }
  // Removes the whole tree; copying is disabled so two owners never delete the same folder.
  ~TempFolder() { fs::remove_all(path_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  void write(const fs::path& relative, const std::string& bytes) const {
    // Missing parent folders are created first, so nested relative paths such as "sub/deep.html"
    // can be written directly.
    fs::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative, std::ios::binary) << bytes;
  }

 private:
  fs::path path_;
};

// A table over packed files, as the generated source would hold them.
struct PackedTable {
  // files, hashes and pages hold views into packed, so packed must stay alive and in place for as
  // long as the returned table is used.
  explicit PackedTable(PackedWebFiles packed_files) : packed(std::move(packed_files)) {
    for (const FolderFile& f : packed.compressed_files) {
      files.push_back({f.key, bytes_of(f.bytes)});
    }
    hashes.assign(packed.global_hashes.begin(), packed.global_hashes.end());
    for (const std::string& key : packed.page_keys) {
      // Every page starts with an empty hash list, as the generated source writes it.
      pages.push_back({key, {}});
    }
  }
  AssetTable table() const { return AssetTable{files, hashes, pages}; }

  PackedWebFiles packed;
  std::vector<EmbeddedFile> files;
  std::vector<std::string_view> hashes;
  std::vector<CspHashList> pages;
};

TEST(EmbeddedWebFiles, HoldEveryFileOfTheUiFolderByteForByte) {
  auto on_disk = read_folder(kUiFolder);
  ASSERT_TRUE(on_disk.ok()) << on_disk.error().text;
  const AssetTable table = embedded_web_files();

  std::vector<std::string> embedded_keys;
  for (const EmbeddedFile& file : table.files) {
    embedded_keys.emplace_back(file.key);
  }
  std::vector<std::string> disk_keys;
  // Keys and contents must match in the same order, so the embedded table lists files in
  // read_folder's order.
  for (const FolderFile& file : *on_disk) {
    disk_keys.push_back(file.key);
    EXPECT_EQ(asset_get(table, file.key), file.bytes) << file.key;
  }
  EXPECT_EQ(embedded_keys, disk_keys);
  for (const std::string key : {"/index.html", "/app.js", "/style.css", "/float.html", "/float.js",
                                "/huong-dan.html", "/guide.js"}) {
    EXPECT_TRUE(asset_get(table, key).has_value()) << key;
  }
}

TEST(EmbeddedWebFiles, GivesEachPageAnEmptyListOfItsOwn) {
  const AssetTable table = embedded_web_files();
  std::vector<std::string> pages;
  for (const CspHashList& page : table.pages) {
    pages.emplace_back(page.key);
    EXPECT_TRUE(page.hashes.empty()) << page.key;
  }
  // Only the HTML files become pages, listed in key order.
  EXPECT_EQ(pages, (std::vector<std::string>{"/float.html", "/huong-dan.html", "/index.html"}));
}

TEST(AssetGet, MatchesKeysExactly) {
  const AssetTable table = embedded_web_files();
  // Keys are not normalised: a missing leading slash, different case, a trailing slash, a dropped
  // extension and the empty key are all misses.
  for (const std::string key : {"index.html", "/Index.html", "/index.html/", "/index", ""}) {
    EXPECT_FALSE(asset_get(table, key).has_value()) << key;
  }
}

TEST(AssetGet, TreatsDataThatDoesNotDecompressAsMissing) {
  // Brotli output is non-empty even for empty input, so the zero-length entry below cannot be a
  // valid stream. Each damaged form must read as missing rather than as partial text.
  const std::string stored = brotli_compress("body { color: red; }");
  const std::string truncated = stored.substr(0, stored.size() - 1);
  const std::string trailing = stored + "x";
  const std::string garbage = "not brotli at all";
  const EmbeddedFile files[] = {{"/a.css", bytes_of(stored)},
                                {"/b.css", bytes_of(truncated)},
                                {"/c.css", bytes_of(trailing)},
                                {"/d.css", bytes_of(garbage)},
                                {"/e.css", {}}};
  const AssetTable table{files, {}, {}};

  EXPECT_EQ(asset_get(table, "/a.css"), "body { color: red; }");
  for (const std::string key : {"/b.css", "/c.css", "/d.css", "/e.css"}) {
    EXPECT_FALSE(asset_get(table, key).has_value()) << key;
  }
}

TEST(CspHashSource, IsTheStandardBase64OfTheSha256) {
  // The result is the quoted CSP hash-source form: "sha256-" followed by the standard Base64 of
  // the digest.
  EXPECT_EQ(csp_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(csp_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(PackWebFolder, RoundTripsEveryFileThroughBrotli) {
  TempFolder folder;
  std::string large;
  // The numbers come from a small repeating set, which makes the text highly compressible; for
  // example, i = 2 gives 15838 % 10007 = 5831.
  for (int i = 0; i < 20000; ++i) {
    large += "line " + std::to_string(i * 7919 % 10007) + "\n";
  }
  // The length constructor keeps the embedded NUL, which a plain C-string literal would cut off.
  const std::string binary("\0\x01\xff\xfe rest", 8);
  folder.write("page.html", "<!doctype html><script src=\"one.js\"></script>");
  folder.write("one.js", "console.log(1);");
  folder.write("two.js", "console.log(2);");
  folder.write("sub/deep.html", "<p>Tiếng Việt</p>");
  folder.write("large.txt", large);
  folder.write("binary.bin", binary);
  folder.write("empty.css", "");

  const std::vector<std::string> scripts = {"two.js", "one.js"};
  auto packed = pack_web_folder(folder.path(), scripts);
  ASSERT_TRUE(packed.ok()) << packed.error().text;
  const PackedTable packed_table(std::move(*packed));
  const AssetTable table = packed_table.table();

  EXPECT_EQ(asset_get(table, "/page.html"), "<!doctype html><script src=\"one.js\"></script>");
  EXPECT_EQ(asset_get(table, "/sub/deep.html"), "<p>Tiếng Việt</p>");
  EXPECT_EQ(asset_get(table, "/large.txt"), large);
  EXPECT_EQ(asset_get(table, "/binary.bin"), binary);
  EXPECT_EQ(asset_get(table, "/empty.css"), "");
  // Files are held in key order ("/binary.bin", "/empty.css", then "/large.txt" at index 2), and
  // the compressed large text must be under a tenth of its original size.
  EXPECT_LT(packed_table.files[2].data.size(), large.size() / 10);  // "/large.txt"
  EXPECT_EQ(packed_table.files[2].key, "/large.txt");

  // The script hashes follow the order of the given script list, two.js before one.js, not the
  // folder's order.
  EXPECT_EQ(packed_table.hashes,
            (std::vector<std::string_view>{csp_hash_source("console.log(2);"),
                                           csp_hash_source("console.log(1);")}));
  EXPECT_EQ(packed_table.packed.page_keys,
            (std::vector<std::string>{"/page.html", "/sub/deep.html"}));
}

TEST(PackWebFolder, RefusesAScriptWithoutAPlaceInTheHashList) {
  TempFolder folder;
  folder.write("index.html", "<p></p>");
  folder.write("app.js", "1");
  folder.write("extra.js", "2");

  const std::vector<std::string> listed = {"app.js"};
  // Every .js file in the folder must be listed, and the error names the one left out.
  auto unlisted = pack_web_folder(folder.path(), listed);
  ASSERT_FALSE(unlisted.ok());
  EXPECT_NE(unlisted.error().text.find("extra.js"), std::string::npos);

  const std::vector<std::string> with_missing = {"app.js", "extra.js", "gone.js"};
  // A listed script that is absent from the folder also fails, and the error names that script.
  auto missing = pack_web_folder(folder.path(), with_missing);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text.find("gone.js"), std::string::npos);
}

// The tool of the build this test program belongs to: <build>/tests/test_config.
fs::path embed_tool() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "embed_assets";
}

// The bytes of a `constexpr std::array<unsigned char, N> name = {0x.., ...};` in a source.
std::string array_bytes(const std::string& source, const std::string& name) {
  // Returns empty if the array is absent. Otherwise it reads the two hex digits after each "0x" up
  // to the first "};" after the name, stepping four characters past each "0x".
  const auto start = source.find(name + " = {");
  if (start == std::string::npos) {
    return {};
  }
  std::string bytes;
  for (auto at = source.find("0x", start); at < source.find("};", start);
       at = source.find("0x", at + 4)) {
    bytes.push_back(static_cast<char>(std::stoi(source.substr(at + 2, 2), nullptr, 16)));
  }
  return bytes;
}

TEST(EmbedTool, WritesATableThatRoundTripsThroughBrotli) {
  TempFolder folder;
  folder.write("ui/page.html", "<p>Trang \"chính\"</p>");
  folder.write("ui/one.js", "invoke('x');");
  const fs::path output = folder.path() / "web_files.cpp";
  // Arguments are the mode, the input folder, the output source and the script list;
  // run_and_capture yields no value when the tool fails.
  ASSERT_TRUE(run_and_capture(embed_tool(),
                              {"web", (folder.path() / "ui").string(), output.string(), "one.js"})
                  .has_value());

  const std::string source = read_file(output).value_or("");
  // Keys are numbered in sorted order, so "/one.js" gets kFile0 and "/page.html" gets kFile1, and
  // the page's hash list is written empty.
  EXPECT_NE(source.find("{\"/one.js\", kFile0}"), std::string::npos) << source;
  EXPECT_NE(source.find("{\"/page.html\", kFile1}"), std::string::npos);
  EXPECT_NE(source.find('"' + csp_hash_source("invoke('x');") + '"'), std::string::npos);
  EXPECT_NE(source.find("{\"/page.html\", {}}"), std::string::npos);
  const std::string page = array_bytes(source, "kFile1");
  EXPECT_EQ(brotli_decompress(bytes_of(page)), "<p>Trang \"chính\"</p>");
  const std::string script = array_bytes(source, "kFile0");
  EXPECT_EQ(brotli_decompress(bytes_of(script)), "invoke('x');");
}

TEST(EmbedTool, FailsWithoutOutputOnAScriptLeftOutOfTheHashList) {
  TempFolder folder;
  folder.write("ui/index.html", "<p></p>");
  folder.write("ui/one.js", "1");
  folder.write("ui/two.js", "2");
  const fs::path output = folder.path() / "web_files.cpp";
  EXPECT_FALSE(run_and_capture(embed_tool(),
                               {"web", (folder.path() / "ui").string(), output.string(), "one.js"})
                   .has_value());
  // On failure the tool must not leave a partial source behind.
  EXPECT_FALSE(fs::exists(output));
}

TEST(EmbedTool, KeepsRawFilesAsTheyAre) {
  TempFolder folder;
  const std::string pixels("\x00\x01\x02\xff", 4);
  folder.write("icons/a.rgba", pixels);
  const fs::path output = folder.path() / "icon_files.cpp";
  // In raw mode the bytes are stored uncompressed, and the last argument names the accessor
  // function the source declares.
  ASSERT_TRUE(run_and_capture(embed_tool(), {"raw", (folder.path() / "icons").string(),
                                             output.string(), "some_icons"})
                  .has_value());
  const std::string source = read_file(output).value_or("");
  EXPECT_EQ(array_bytes(source, "kFile0"), pixels);
  EXPECT_NE(source.find("std::span<const EmbeddedFile> some_icons()"), std::string::npos);
}

TEST(PackWebFolder, FailsOnAFolderThatDoesNotExist) {
  TempFolder folder;
  EXPECT_FALSE(pack_web_folder(folder.path() / "absent", {}).ok());
}

}  // namespace
}  // namespace velmora
