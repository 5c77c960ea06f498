// Makes the release signing key pair of the updater, in minisign's formats:
//
//   make_update_key <folder>
//
// writes <folder>/velmora-update.key (the secret key, unencrypted, readable by its owner only;
// keep it off the repository) and <folder>/velmora-update.pub, and prints the public key the
// configuration embeds: the Base64 text of the whole .pub file. Releases are signed with
// `minisign -S -s velmora-update.key -m <file>`. Refuses to replace an existing key.
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kKeyIdBytes = 8;

std::string base64(const unsigned char* bytes, std::size_t size) {
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string base64(std::string_view text) {
  return base64(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

bool write_new_file(const std::filesystem::path& path, std::string_view text, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    return false;
  }
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || sodium_init() < 0) {
    std::fprintf(stderr, "usage: make_update_key <folder>\n");
    return 1;
  }
  const std::filesystem::path folder = argv[1];

  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(public_key, secret_key);

  // minisign prints the key id as a little-endian number in hex; a first digit other than 0
  // keeps that text 16 digits long however it is printed.
  unsigned char key_id[kKeyIdBytes];
  do {
    randombytes_buf(key_id, sizeof key_id);
  } while ((key_id[kKeyIdBytes - 1] & 0xF0) == 0);
  std::uint64_t key_number = 0;
  for (std::size_t i = kKeyIdBytes; i-- > 0;) {
    key_number = key_number << 8 | key_id[i];
  }
  char key_id_hex[17];
  std::snprintf(key_id_hex, sizeof key_id_hex, "%016" PRIX64, key_number);

  // Public key: "Ed", key id, Ed25519 public key.
  std::string public_blob = "Ed";
  public_blob.append(reinterpret_cast<const char*>(key_id), sizeof key_id);
  public_blob.append(reinterpret_cast<const char*>(public_key), sizeof public_key);
  const std::string public_file = "untrusted comment: minisign public key " +
                                  std::string(key_id_hex) + "\n" + base64(public_blob) + "\n";

  // Secret key: signature, KDF ("\0\0": none) and checksum algorithms, the unused KDF salt and
  // limits, then key id, Ed25519 secret key and the BLAKE2b-256 checksum of algorithm, id and key.
  unsigned char checksum[crypto_generichash_BYTES];
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, sizeof checksum);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>("Ed"), 2);
  crypto_generichash_update(&state, key_id, sizeof key_id);
  crypto_generichash_update(&state, secret_key, sizeof secret_key);
  crypto_generichash_final(&state, checksum, sizeof checksum);
  std::string secret_blob("Ed\0\0B2", 6);
  secret_blob.append(32 + 8 + 8, '\0');
  secret_blob.append(reinterpret_cast<const char*>(key_id), sizeof key_id);
  secret_blob.append(reinterpret_cast<const char*>(secret_key), sizeof secret_key);
  secret_blob.append(reinterpret_cast<const char*>(checksum), sizeof checksum);
  const std::string secret_file = "untrusted comment: minisign secret key " +
                                  std::string(key_id_hex) + "\n" + base64(secret_blob) + "\n";
  sodium_memzero(secret_key, sizeof secret_key);
  sodium_memzero(secret_blob.data(), secret_blob.size());

  if (!write_new_file(folder / "velmora-update.key", secret_file, 0600) ||
      !write_new_file(folder / "velmora-update.pub", public_file, 0644)) {
    std::fprintf(stderr, "make_update_key: cannot write a new key pair into %s\n", folder.c_str());
    return 1;
  }
  std::printf("%s\n", base64(public_file).c_str());
  return 0;
}
