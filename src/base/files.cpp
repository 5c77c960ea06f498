#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

#include "base/clock.hpp"
#include "base/unique_fd.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::string errno_text(std::string_view what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

std::string random_suffix() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::random_device random;
  std::string out;
  for (std::size_t i = 0; i < kTemporarySuffixLength / 4; ++i) {
    auto word = random();
    for (int j = 0; j < 4; ++j, word >>= 4) {
      out += kDigits[word & 0xF];
    }
  }
  return out;
}

// Writes `bytes` to a new temporary file beside `path` (`<name>.tmp-<16 hex digits>`), flushed to
// disk and closed, and gives its name. A new file is created with `mode`, so the kernel applies
// the file-creation mask as a plain create would; `bits`, when given, are set instead.
Result<std::string> write_temporary(const fs::path& path, std::string_view bytes, mode_t mode,
                                    std::optional<mode_t> bits) {
  std::string name;
  UniqueFd fd(-1);
  for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
    name = path.string() + std::string(kTemporaryMark) + random_suffix();
    fd = UniqueFd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.get() < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd.get() < 0) {
    return fail(errno_text("cannot create a file beside", path));
  }
  if ((bits && ::fchmod(fd.get(), *bits) != 0) || !write_all(fd.get(), bytes) ||
      ::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    auto failure = fail(errno_text("cannot write", name));
    ::unlink(name.c_str());
    return failure;
  }
  return name;
}

}  // namespace

fs::path write_target(const fs::path& path) {
  constexpr int kMaxHops = 40;  // as the kernel allows
  fs::path target = path;
  std::error_code ec;
  // A symlink here is usually a dotfiles setup: the file lives where the link points.
  for (int hop = 0; hop < kMaxHops && fs::is_symlink(fs::symlink_status(target, ec)); ++hop) {
    const fs::path next = fs::read_symlink(target, ec);
    if (ec) {
      break;
    }
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
  return target;
}

std::optional<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
  // Plain descriptors: a stream would throw on a read error instead of reporting the file as
  // unreadable. Only a regular file is read: a FIFO, a device or a folder at a data file's place
  // is unreadable, and opening without blocking keeps a FIFO from stopping the caller until some
  // writer comes (on a regular file the flag changes nothing). A symlink is followed.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
    return std::nullopt;
  }
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // The size may grow while it is read, and some files (under /proc) report none.
    if (n > 0 && static_cast<std::size_t>(n) > max_bytes - content.size()) {
      return std::nullopt;
    }
    if (n > 0) {
      content.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return content;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

Status replace_file(const fs::path& link, std::string_view bytes, mode_t mode) {
  const fs::path path = write_target(link);
  // An existing file keeps its permission bits, as it would when truncated and rewritten, but
  // always stays readable and writable by its owner: one that was not is why it failed to read.
  struct stat existing {};
  std::optional<mode_t> bits;
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    bits = (existing.st_mode & 07777) | S_IRUSR | S_IWUSR;
  }
  auto staged = write_temporary(path, bytes, mode, bits);
  if (!staged) {
    return staged.error();
  }
  if (::rename(staged->c_str(), path.c_str()) != 0) {
    auto failure = fail(errno_text("cannot replace", path));
    ::unlink(staged->c_str());
    return failure;
  }
  return {};
}

Status create_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  auto staged = write_temporary(path, bytes, mode, std::nullopt);
  if (!staged) {
    return staged.error();
  }
  // A hard link never replaces what is there, a dangling symlink included.
  const bool linked = ::link(staged->c_str(), path.c_str()) == 0;
  Status created = linked ? Status() : fail(errno_text("cannot create", path));
  ::unlink(staged->c_str());
  return created;
}

void keep_unreadable(const fs::path& link) {
  // Beside the file a write will replace: a symlink's target, not the link.
  const fs::path path = write_target(link);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) {
    return;
  }
  fs::path aside = path;
  aside += ".unreadable-" + std::to_string(now_secs());
  // A second name, not a move: should the write that follows fail, the original stays where it
  // was. A hard link needs no read access, so even a file we may not read is kept; the atomic
  // replacement that follows swaps the name, never the linked content. A copy serves where
  // links are not possible.
  if (::link(path.c_str(), aside.c_str()) == 0 || errno == EEXIST) {
    return;
  }
  fs::copy_file(path, aside, fs::copy_options::skip_existing, ec);
}

void remove_stale_temporaries(const fs::path& folder, std::chrono::seconds age) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto mark = name.rfind(kTemporaryMark);
    if (mark == std::string::npos || mark == 0 ||
        name.size() - mark - kTemporaryMark.size() != kTemporarySuffixLength) {
      continue;
    }
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || it->is_symlink(entry_ec)) {
      continue;
    }
    const auto written = it->last_write_time(entry_ec);
    if (!entry_ec && now - written > age) {
      fs::remove(it->path(), entry_ec);
    }
  }
}

}  // namespace velmora
