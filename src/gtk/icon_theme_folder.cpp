#include "gtk/icon_theme_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/home.hpp"
#include "base/unique_fd.hpp"
#include "bundle/bundle.hpp"
#include "bundle/identity.hpp"

namespace velmora::gtk {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr std::string_view kIconsFolder = "icons";
constexpr unsigned kNotificationIconSize = 128;

Failure errno_failure(std::string_view what, std::string_view name) {
  return fail(std::string(what) + " " + std::string(name) + ": " + std::strerror(errno));
}

// Opens the folder `name` inside `parent`, making it when it is missing, as a folder of this
// user's that nobody else may enter. A link in its place is refused, never followed.
Result<UniqueFd> open_private_folder(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), kPrivateFolder) != 0 && errno != EEXIST) {
    return errno_failure("cannot make the folder", name);
  }
  UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) {
    return errno_failure("cannot open the folder", name);
  }
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0) {
    return errno_failure("cannot look at the folder", name);
  }
  if (status.st_uid != ::geteuid()) {
    return fail("the folder " + name + " belongs to another user");
  }
  if ((status.st_mode & 077) != 0 && ::fchmod(folder.get(), kPrivateFolder) != 0) {
    return errno_failure("cannot make private the folder", name);
  }
  return folder;
}

// Whether the file `name` in `folder` holds exactly `bytes`; a link is never read through.
bool holds(int folder, const std::string& name, std::string_view bytes) {
  UniqueFd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file) {
    return false;
  }
  std::string content(bytes.size() + 1, '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    const ssize_t n = ::read(file.get(), content.data() + got, content.size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  return got == bytes.size() && std::string_view(content.data(), got) == bytes;
}

// Replaces the file `name` in `folder` by one holding `bytes`: whatever stood there, a link
// included, is renamed over, never written through.
Status replace_in(int folder, const std::string& name, std::string_view bytes) {
  if (holds(folder, name, bytes)) {
    return {};
  }
  // The folder is this user's alone, so a name of this process's own cannot be taken by anyone
  // else; one left by an earlier process of the same number goes first.
  const std::string temporary = "." + name + ".tmp-" + std::to_string(::getpid());
  (void)::unlinkat(folder, temporary.c_str(), 0);
  UniqueFd file(::openat(folder, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) {
    return errno_failure("cannot write", temporary);
  }
  if (!write_all(file.get(), bytes) || !file.close()) {
    const Failure failure = errno_failure("cannot write", temporary);
    (void)::unlinkat(folder, temporary.c_str(), 0);
    return failure;
  }
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
    const Failure failure = errno_failure("cannot replace", name);
    (void)::unlinkat(folder, temporary.c_str(), 0);
    return failure;
  }
  return {};
}

bool is_plain_name(const std::string& part) {
  return !part.empty() && part != "." && part != "..";
}

std::string size_folder(unsigned size) {
  return std::to_string(size) + "x" + std::to_string(size) + "/apps";
}

// The theme's index: the folders it has and the sizes they hold. A theme found in the panel's
// search path before the system's hicolor index is read by this one.
std::string theme_index(const std::vector<PngImage>& sizes) {
  std::string folders = "symbolic/apps";
  std::string sections =
      "\n[symbolic/apps]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\nContext=Applications\n";
  for (const PngImage& image : sizes) {
    folders += "," + size_folder(image.size);
    sections += "\n[" + size_folder(image.size) + "]\nSize=" + std::to_string(image.size) +
                "\nType=Threshold\nContext=Applications\n";
  }
  return "[Icon Theme]\nName=Hicolor\nComment=" + std::string(kDisplayName) +
         "'s own icons\nDirectories=" + folders + "\n" + sections;
}

}  // namespace

Result<fs::path> write_icon_theme(const fs::path& base, std::string_view folder,
                                  const std::vector<ThemeFile>& files) {
  UniqueFd base_folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_folder) {
    return errno_failure("cannot open the folder", base.string());
  }
  auto own = open_private_folder(base_folder.get(), std::string(folder));
  if (!own) {
    return own.error();
  }
  auto icons = open_private_folder(own->get(), std::string(kIconsFolder));
  if (!icons) {
    return icons.error();
  }
  for (const ThemeFile& file : files) {
    const fs::path path(file.path);
    std::vector<std::string> parts(path.begin(), path.end());
    if (parts.empty() || path.is_absolute() ||
        std::find_if_not(parts.begin(), parts.end(), is_plain_name) != parts.end()) {
      return fail("not a path inside the theme: " + file.path);
    }
    UniqueFd at;
    int parent = icons->get();
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      auto next = open_private_folder(parent, parts[i]);
      if (!next) {
        return next.error();
      }
      at = std::move(*next);
      parent = at.get();
    }
    if (auto written = replace_in(parent, parts.back(), file.bytes); !written) {
      return written.error();
    }
  }
  return base / folder / kIconsFolder;
}

std::optional<fs::path> private_base_folder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
    const fs::path folder(runtime);
    struct stat status {};
    if (folder.is_absolute() && ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == ::geteuid() && (status.st_mode & 077) == 0) {
      return folder;
    }
  }
  fs::path cache;
  if (const char* home = std::getenv("XDG_CACHE_HOME");
      home != nullptr && fs::path(home).is_absolute()) {
    cache = home;
  } else if (const auto user_home = home_dir()) {
    cache = *user_home / ".cache";
  } else {
    return std::nullopt;
  }
  std::error_code error;
  fs::create_directories(cache, error);
  return error ? std::nullopt : std::optional<fs::path>(cache);
}

Result<fs::path> write_program_icons(const Bundle& bundle) {
  const auto base = private_base_folder();
  if (!base) {
    return fail("no folder for the session's files: neither XDG_RUNTIME_DIR nor a home");
  }
  const auto symbolic = tray_symbolic_icon(embedded_icon_files());
  if (!symbolic) {
    return symbolic.error();
  }
  const std::string id(kAppIdentifier);
  const std::string index = theme_index(bundle.application_icon);
  std::vector<ThemeFile> files = {
      {"hicolor/symbolic/apps/" + id + "-tray-symbolic.svg", *symbolic}};
  for (const PngImage& image : bundle.application_icon) {
    files.push_back({"hicolor/" + size_folder(image.size) + "/" + id + ".png",
                     {reinterpret_cast<const char*>(image.png.data()), image.png.size()}});
  }
  // Last: a panel that sees the index finds every file it names.
  files.push_back({"hicolor/index.theme", index});
  return write_icon_theme(*base, id, files);
}

fs::path notification_icon_file(const fs::path& icons) {
  return icons / "hicolor" / size_folder(kNotificationIconSize) /
         (std::string(kAppIdentifier) + ".png");
}

}  // namespace velmora::gtk
