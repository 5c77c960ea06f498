/*
 * Packs a folder of web files for embedding and reverses the compression on read. read_folder
 * loads every regular file into key-ordered entries. pack_web_folder then hashes the scripts every
 * page admits with csp_hash_source, rejects any other script, collects the page keys and
 * compresses each file with brotli_compress. brotli_decompress accepts only one complete stream.
 */
#include "bundle/asset_packing.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <system_error>

#include "base/c_ptr.hpp"

namespace velmora {
namespace {

using BrotliDecoder = UniqueCPtr<BrotliDecoderState, BrotliDecoderDestroyInstance>;

// None when the file cannot be opened or the read fails; an empty file gives an empty string.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

std::string brotli_compress(std::string_view plain) {
  // Sized to the encoder's worst-case bound so a single call always fits, then shrunk to what was
  // written.
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t out_size = out.size();
  // BrotliEncoderMaxCompressedSize answers 0 for inputs too large to bound; those cannot be
  // built into an executable anyway.
  if (out.empty() || BrotliEncoderCompress(
                         BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                         plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                         &out_size, reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    throw std::length_error("brotli: input too large");
  }
  out.resize(out_size);
  return out;
}

std::optional<std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  // Failing to create a decoder throws instead of answering none, so none always means bad data.
  BrotliDecoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) {
    throw std::bad_alloc();
  }
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  // Output comes in 16 KiB chunks, each appended before the result is examined, since a call can
  // write output and still ask for more room.
  std::uint8_t buffer[16384];
  for (;;) {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the data is not what was stored.
        if (available_in != 0) {
          return std::nullopt;
        }
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // Empty input ends here too, as a stream that never started.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::string csp_hash_source(std::string_view script) {
  // sodium_init reports failure below zero, and repeating it is harmless, so every hash may call
  // it.
  if (sodium_init() < 0) {
    throw std::runtime_error("libsodium could not be initialised");
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
  // The 32 digest bytes encode to 44 Base64 characters with padding. The size also counts the
  // terminating nul, where the std::string stops.
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

Result<std::vector<FolderFile>> read_folder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, error);
  if (error) {
    return fail("cannot read " + folder.string() + ": " + error.message());
  }
  std::vector<FolderFile> files;
  // An increment error is caught at the top of the next turn; the check after the loop covers one
  // that also ended the iteration.
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(error)) {
    if (error) {
      return fail("cannot read " + folder.string() + ": " + error.message());
    }
    if (!it->is_regular_file()) {
      continue;
    }
    auto bytes = read_whole_file(it->path());
    if (!bytes) {
      return fail("cannot read " + it->path().string());
    }
    // Forward-slash path relative to the folder, so "ui/pages/a.html" under "ui" is keyed
    // "/pages/a.html".
    const auto relative = it->path().lexically_relative(folder).generic_string();
    files.push_back({"/" + relative, std::move(*bytes)});
  }
  if (error) {
    return fail("cannot read " + folder.string() + ": " + error.message());
  }
  // Plain string order, the same order asset_table's lower_bound lookups compare by.
  std::sort(files.begin(), files.end(),
            [](const FolderFile& a, const FolderFile& b) { return a.key < b.key; });
  return files;
}

Result<PackedWebFiles> pack_web_folder(const std::filesystem::path& folder,
                                       std::span<const std::string> global_scripts) {
  auto files = read_folder(folder);
  if (!files) {
    return files.error();
  }
  const auto find = [&](std::string_view key) {
    return std::find_if(files->begin(), files->end(),
                        [&](const FolderFile& f) { return f.key == key; });
  };

  PackedWebFiles packed;
  for (const std::string& script : global_scripts) {
    // Linear lookup, so "app.js" is sought as "/app.js". Each hash covers the uncompressed bytes,
    // which are what the page receives.
    const auto file = find("/" + script);
    if (file == files->end()) {
      return fail("script " + script + " is missing from " + folder.string());
    }
    packed.global_hashes.push_back(csp_hash_source(file->bytes));
  }
  for (const FolderFile& file : *files) {
    // substr(1) drops the leading "/", so "/lib/x.js" must be listed as "lib/x.js". Any ".js" file
    // not listed fails the whole pack.
    if (file.key.ends_with(".js") && std::find(global_scripts.begin(), global_scripts.end(),
                                               file.key.substr(1)) == global_scripts.end()) {
      return fail("script " + file.key.substr(1) + " has no place in the pages' hash list");
    }
    // Only ".html" keys count as pages. Every file, page or not, is compressed in key order.
    if (file.key.ends_with(".html")) {
      packed.page_keys.push_back(file.key);
    }
    packed.compressed_files.push_back({file.key, brotli_compress(file.bytes)});
  }
  return packed;
}

}  // namespace velmora
