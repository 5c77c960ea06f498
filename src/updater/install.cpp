/*
 * Replaces a regular file with new bytes so that its path never shows a partial file. The new
 * content is written and flushed in a temporary file beside the target, and the old file is kept
 * through a link or copy in a temporary folder. The new file is then renamed over the target. If
 * the rename fails, the old file is renamed back when the target no longer holds it. The kept copy
 * is deleted once the outcome is settled, unless it could not be restored, in which case it stays
 * where it is.
 */
#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "base/unique_fd.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMoveFailed = "Failed to move the new app into place";

std::string errno_text(std::string_view what, const fs::path& path) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

// Writes the new file beside the target, flushed and with the old file's permission bits.
Result<fs::path> write_beside(const fs::path& target, std::string_view bytes, mode_t mode) {
  // mkostemp fills in the XXXXXX in place, in the target's own folder, so the later rename stays
  // on one file system.
  std::string name = (target.parent_path() / ("." + target.filename().string() + ".new-XXXXXX"));
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return fail(errno_text("cannot create a file beside", target));
  }
  // mkostemp creates the file without the old permission bits, so fchmod sets them. fsync makes
  // the bytes durable before the name is swapped.
  if (::fchmod(fd.get(), mode) != 0 || !write_all(fd.get(), bytes) || ::fsync(fd.get()) != 0 ||
      !fd.close()) {
    // The failure text is built before unlink, so errno still describes the write step.
    auto failure = fail(errno_text("cannot write", name));
    ::unlink(name.c_str());
    return failure;
  }
  return fs::path(name);
}

// Keeps the old file under a temporary folder beside it: a hard link where the file system has
// them, a copy otherwise.
Result<fs::path> keep_previous(const fs::path& target) {
  std::string folder = target.parent_path() / ("." + target.filename().string() + ".old-XXXXXX");
  if (::mkdtemp(folder.data()) == nullptr) {
    return fail("failed to create temporary directory");
  }
  const fs::path kept = fs::path(folder) / target.filename();
  // A hard link keeps the old inode alive at no copying cost. The copy is only a fallback when
  // linking fails.
  if (::link(target.c_str(), kept.c_str()) == 0) {
    return kept;
  }
  std::error_code ec;
  fs::copy_file(target, kept, ec);
  if (ec) {
    fs::remove_all(folder, ec);
    return fail("cannot keep a copy of " + target.string() + ": " + ec.message());
  }
  return kept;
}

void discard(const fs::path& kept) {
  std::error_code ec;
  // The kept file's parent is the .old- folder, so the whole folder goes.
  fs::remove_all(kept.parent_path(), ec);
}

bool same_file(const fs::path& path, const struct stat& expected) {
  struct stat now {};
  // Device and inode show whether the path still holds the original file, whatever its name or
  // content.
  return ::lstat(path.c_str(), &now) == 0 && now.st_dev == expected.st_dev &&
         now.st_ino == expected.st_ino;
}

void sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) {
    ::fsync(fd.get());
  }
}

}  // namespace

Status replace_executable(const fs::path& target, std::string_view bytes) {
  struct stat old {};
  // lstat does not follow links, so a symlink at the target fails the regular-file check below.
  if (::lstat(target.c_str(), &old) != 0) {
    return fail(errno_text("cannot read", target));
  }
  if (!S_ISREG(old.st_mode)) {
    return fail("the application file " + target.string() + " is not a regular file");
  }
  // Masking with 0777 carries over only the permission bits. Setuid, setgid and sticky bits are
  // dropped.
  auto fresh = write_beside(target, bytes, old.st_mode & 0777);
  if (!fresh) {
    return fresh.error();
  }
  auto kept = keep_previous(target);
  if (!kept) {
    ::unlink(fresh->c_str());
    return kept.error();
  }

  // rename replaces the target in one step, so readers see either the old file or the complete new
  // one.
  if (::rename(fresh->c_str(), target.c_str()) != 0) {
    ::unlink(fresh->c_str());
    // A failed rename normally leaves the old file where it was; anything else gets it back.
    if (!same_file(target, old) && ::rename(kept->c_str(), target.c_str()) != 0) {
      return fail(
          "failed to install the update and to restore the previous app, which was left at " +
          kept->string());
    }
    discard(*kept);
    return fail(std::string(kMoveFailed));
  }
  // Syncing the folder makes the rename itself durable.
  sync_folder(target.parent_path());
  discard(*kept);
  return {};
}

}  // namespace velmora
