/*
 * Turns a downloaded package into the installed version, and offers the helpers needed before
 * that: finding the running program, checking access rights and making a file for the download.
 * install_package drives the work: it unpacks into a private folder beside the install folder,
 * checks that the executable is there, flushes the files to disk, then exchanges the two folders.
 * Each archive entry passes lexical checks on its name and links before it is written, and the
 * links are resolved once more on disk at the end. Scope guards own the temporary folders, so an
 * early return before the exchange removes the staging folder and leaves the install folder alone.
 */
#include "framework/updater/installer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "common/log.h"
#include "framework/updater/libraries.h"

namespace nimra::updater {
namespace fs = std::filesystem;
namespace {

// The default argument reads errno where the call is written. If another system call comes between
// the failure and the message, save errno first and pass it in, as swap_in does around its
// clean-up.
std::string errno_text(int err = errno) {
  return std::strerror(err);
}

// The views point into `path`, so its text must outlive them. Doubled slashes give empty parts and
// a trailing slash gives none: "a//b/" becomes "a", "" and "b". Callers skip the empty parts.
std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The free functions come from the table loaded at run time, so the deleter has to carry a pointer
// to it. That table is a static and outlives the archive handles.
struct ReadDeleter {
  const ArchiveLibrary* lib;
  void operator()(archive* a) const { lib->read_free(a); }
};
struct WriteDeleter {
  const ArchiveLibrary* lib;
  void operator()(archive* a) const { lib->write_free(a); }
};

// A folder that is removed with everything in it unless released.
class TreeGuard {
 public:
  explicit TreeGuard(fs::path path) : path_(std::move(path)) {}
  TreeGuard(const TreeGuard&) = delete;
  TreeGuard& operator=(const TreeGuard&) = delete;
  // A failed removal is only logged, because a destructor has no result to return. An empty path
  // means there is nothing to remove, which is the state release() leaves behind.
  ~TreeGuard() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) log_err(fmt::format("could not remove {}: {}", path_.string(), ec.message()));
  }
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

// Being in the same parent folder lets a plain rename move the result into place. For /opt/nimra
// and kind "update" the template is /opt/.nimra.update-XXXXXX; mkdtemp writes the final name into
// that string, hence the mutable buffer, and gives only the owner access.
Result<fs::path> make_sibling_folder(const InstallTarget& target, std::string_view kind) {
  std::string templ =
      (target.install_dir.parent_path() / fmt::format(".{}.{}-XXXXXX", target.install_dir.filename().string(), kind))
          .string();
  if (::mkdtemp(templ.data()) == nullptr) {
    return error(fmt::format("a folder beside {} cannot be made: {}", target.install_dir.string(), errno_text()));
  }
  return fs::path(templ);
}

std::string archive_text(const ArchiveLibrary& lib, archive* a) {
  const char* text = lib.error_string(a);
  return text ? text : "the archive is damaged";
}

Result<void> unpack(int package_fd, const fs::path& root, const UnpackLimits& limits, const std::atomic<bool>& cancel) {
  // The read position may be anywhere after the file was written, and the library reads from the
  // current one.
  if (::lseek(package_fd, 0, SEEK_SET) != 0) return error(fmt::format("the package cannot be read: {}", errno_text()));
  auto library = archive_library();
  if (!library) return error(library.error());
  const ArchiveLibrary& lib = **library;
  std::unique_ptr<archive, ReadDeleter> in(lib.read_new(), ReadDeleter{&lib});
  std::unique_ptr<archive, WriteDeleter> out(lib.write_disk_new(), WriteDeleter{&lib});
  if (!in || !out) return error("the archive library could not start");
  // Compressions the library handles itself; the catch-all would also run outside programs.
  lib.read_support_filter_gzip(in.get());
  lib.read_support_filter_xz(in.get());
  lib.read_support_filter_zstd(in.get());
  lib.read_support_filter_bzip2(in.get());
  lib.read_support_format_tar(in.get());
  // Our own checks below refuse escaping names and links; these keep the library itself from
  // writing through a link that an earlier entry made.
  lib.write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (lib.read_open_fd(in.get(), package_fd, 1 << 16) != ARCHIVE_OK) {
    return error(fmt::format("the package is not a readable archive: {}", archive_text(lib, in.get())));
  }

  uint64_t entries = 0;
  uint64_t bytes = 0;
  std::set<std::string> regular_files;
  std::vector<std::string> links;
  bool has_any = false;
  while (true) {
    if (cancel.load()) return error("it was cancelled");
    archive_entry* entry = nullptr;
    const int r = lib.read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // The library's codes are negative and grow more severe downwards, so `< ARCHIVE_WARN` stops
    // on failed and fatal results while mere warnings pass. The same test is used for the writes
    // below.
    if (r < ARCHIVE_WARN) return error(fmt::format("the package is damaged: {}", archive_text(lib, in.get())));
    if (++entries > limits.max_entries)
      return error(fmt::format("the package has more than {} entries", limits.max_entries));

    const char* raw_name = lib.entry_pathname(entry);
    const std::string shown = raw_name ? raw_name : "";
    auto name = safe_entry_path(shown);
    if (!name) return error(fmt::format("the package entry \"{}\" is refused: {}", shown, name.error()));
    if (name->empty()) continue;  // the archive's own root folder

    const char* hardlink = lib.entry_hardlink(entry);
    const mode_t type = lib.entry_filetype(entry);
    // This comes before the type tests because a hard link entry can also report itself as a
    // regular file. Its target must be a regular file already unpacked from this package, and is
    // rewritten to an absolute path under `root`, since the library would otherwise take it
    // relative to the working directory.
    if (hardlink != nullptr) {
      auto to = safe_entry_path(hardlink);
      if (!to || to->empty() || !regular_files.count(*to)) {
        return error(fmt::format(
            "the package entry \"{}\" is refused: it links to something outside the package's files", shown));
      }
      lib.entry_set_hardlink(entry, (root / *to).c_str());
      regular_files.insert(*name);
    } else if (type == AE_IFLNK) {
      const char* target = lib.entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(*name, target)) {
        return error(fmt::format("the package entry \"{}\" is refused: it links outside the install folder", shown));
      }
      links.push_back(*name);
      // The name now stands for a link, so a later hard link to it must be refused.
      regular_files.erase(*name);
    } else if (type == AE_IFREG) {
      const la_int64_t size = lib.entry_size(entry);
      // `bytes` never exceeds max_bytes, so the subtraction cannot wrap, whereas adding size to
      // bytes could. With a limit of 100 and 90 bytes written, a size of 11 is refused because
      // only 10 remain.
      if (size < 0 || static_cast<uint64_t>(size) > limits.max_bytes - bytes) {
        return error(fmt::format("the package unpacks to more than {} bytes", limits.max_bytes));
      }
      // The mask drops the setuid, setgid and sticky bits, and the owner can always read and
      // write: 04555 becomes 0755.
      lib.entry_set_perm(entry, (lib.entry_perm(entry) & 0777) | 0600);
    } else if (type == AE_IFDIR) {
      // The owner needs full access to a folder to put later entries in it and to delete the tree
      // afterwards.
      lib.entry_set_perm(entry, (lib.entry_perm(entry) & 0777) | 0700);
      regular_files.erase(*name);
    } else {
      return error(fmt::format("the package entry \"{}\" is refused: it is not a file, folder or link", shown));
    }
    lib.entry_set_pathname(entry, (root / *name).c_str());

    if (lib.write_header(out.get(), entry) < ARCHIVE_WARN) {
      return error(fmt::format("\"{}\" cannot be unpacked: {}", shown, archive_text(lib, out.get())));
    }
    if (type == AE_IFREG && hardlink == nullptr) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        if (cancel.load()) return error("it was cancelled");
        const int rr = lib.read_data_block(in.get(), &block, &size, &offset);
        if (rr == ARCHIVE_EOF) break;
        if (rr < ARCHIVE_WARN) return error(fmt::format("the package is damaged: {}", archive_text(lib, in.get())));
        // The declared size was checked above; this counts the data really delivered, before it is
        // written, and keeps `bytes` within the limit for the next subtraction.
        if (size > limits.max_bytes - bytes)
          return error(fmt::format("the package unpacks to more than {} bytes", limits.max_bytes));
        bytes += size;
        if (lib.write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN) {
          return error(fmt::format("\"{}\" cannot be unpacked: {}", shown, archive_text(lib, out.get())));
        }
      }
      // Only a completely written file becomes a possible hard link target.
      regular_files.insert(*name);
    }
    if (lib.write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return error(fmt::format("\"{}\" cannot be unpacked: {}", shown, archive_text(lib, out.get())));
    }
    has_any = true;
  }
  // Closing applies what the library put off, such as folder rights and times. Freeing the handle
  // would close it too, but the deleter drops the result, so a failure would go unnoticed.
  if (lib.write_close(out.get()) != ARCHIVE_OK) {
    return error(fmt::format("the package cannot be unpacked: {}", archive_text(lib, out.get())));
  }
  if (!has_any) return error("the package is empty");

  // The names were checked one at a time; a chain of links can still lead out (a link through
  // another link and then ".."), so every link that resolves must land inside.
  char real_root[PATH_MAX];
  if (::realpath(root.c_str(), real_root) == nullptr)
    return error(fmt::format("the unpacked files cannot be read: {}", errno_text()));
  // The trailing slash keeps a neighbour with a longer name from matching: /opt/ab does not start
  // with "/opt/a/". The root itself has no such slash, so it is compared separately below.
  const std::string inside = std::string(real_root) + "/";
  for (const auto& link : links) {
    char resolved[PATH_MAX];
    if (::realpath((root / link).c_str(), resolved) == nullptr) continue;  // dangling, and lexically inside
    if (std::string(resolved) != real_root && !std::string(resolved).starts_with(inside)) {
      return error(fmt::format("the package entry \"{}\" is refused: it links outside the install folder", link));
    }
  }
  return {};
}

// On success `old_out` names the folder that now holds the previous version, and the caller must
// remove it. After the exchange that is the staging path itself; after the two renames it is the
// new sibling folder.
Result<void> swap_in(const fs::path& staging, const InstallTarget& target, fs::path& old_out) {
  // One atomic exchange where the file system has it: the new folder takes the old one's name
  // and the old one moves to the staging name.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.install_dir.c_str(), RENAME_EXCHANGE) == 0) {
    old_out = staging;
    return {};
  }
  // These three codes are taken to mean that the kernel or file system lacks the exchange. Any
  // other code is a real failure that two renames would not cure.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return error(fmt::format("the new files cannot be moved into place: {}", errno_text()));
  }
  // Two renames; between them the install folder is briefly absent, and a failure of the second
  // puts the old folder back.
  auto aside = make_sibling_folder(target, "old");
  if (!aside) return error(aside.error());
  // The sibling folder was just made and is empty, and rename may replace an empty folder with
  // another one.
  if (::rename(target.install_dir.c_str(), aside->c_str()) != 0) {
    const int err = errno;
    ::rmdir(aside->c_str());
    return error(fmt::format("the running version cannot be moved aside: {}", errno_text(err)));
  }
  if (::rename(staging.c_str(), target.install_dir.c_str()) != 0) {
    const int err = errno;
    // If this fails as well, the previous version stays in the sibling folder. No guard covers it
    // at this point, and the log gives its path.
    if (::rename(aside->c_str(), target.install_dir.c_str()) != 0) {
      log_err(fmt::format("could not put the running version back from {}: {}", aside->string(), errno_text()));
    }
    return error(fmt::format("the new files cannot be moved into place: {}", errno_text(err)));
  }
  old_out = *aside;
  return {};
}

// Syncing a folder alone does not flush the files in it, so the unpacked tree uses syncfs on its
// whole file system, while a rename needs only its parent folder synced. This is best effort:
// failures are not reported.
void sync_folder(const fs::path& path, bool whole_file_system) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (whole_file_system) {
    ::syncfs(fd);
  } else {
    ::fsync(fd);
  }
  ::close(fd);
}

}  // namespace

// Closes the descriptor held so far before taking the other. Without the self test, a self-move
// would close the descriptor and then keep its stale number.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Works on the text alone, without touching the disk. A ".." is refused even where it would stay
// inside, as in "a/../b". The result can be empty, for "." or "./", and callers must handle that.
Result<std::string> safe_entry_path(std::string_view name) {
  if (name.empty()) return error("it has no name");
  if (name.front() == '/') return error("its path is absolute");
  std::string out;
  for (std::string_view part : parts_of(name)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return error("its path has a \"..\" part");
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Walks the target from the link's folder, with the stack holding the current depth. For
// "lib/a/x", the target "../../y" empties the stack and ends at "y", which is inside; "../../../y"
// pops once too often and is refused. Other links on the way are not seen here, which is why
// unpack resolves them on disk later.
bool link_stays_inside(std::string_view link_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string_view> stack = parts_of(link_path);
  if (!stack.empty()) stack.pop_back();  // the link's own name
  for (std::string_view part : parts_of(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (stack.empty()) return false;
      stack.pop_back();
    } else {
      stack.push_back(part);
    }
  }
  return true;
}

Result<InstallTarget> running_install_target() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return error(fmt::format("the running program cannot be found: {}", errno_text()));
  // readlink adds no terminator, so one byte of the buffer was held back for it.
  buffer[n] = '\0';
  char real[PATH_MAX];
  if (::realpath(buffer, real) == nullptr)
    return error(fmt::format("the running program cannot be found: {}", errno_text()));
  const fs::path exe(real);
  return InstallTarget{exe.parent_path(), exe.filename().string()};
}

Result<void> check_install_writable(const InstallTarget& target) {
  struct stat st {};
  if (::stat(target.install_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return error(fmt::format("the install folder {} cannot be found", target.install_dir.string()));
  }
  const fs::path parent = target.install_dir.parent_path();
  // The parent of "/" is "/" itself, so there would be no place beside it for staging.
  if (target.install_dir == parent) return error("the program is installed at the root of the file system");
  // The parent receives the staging folder and the renames; the install folder must be writable so
  // that its old contents can be deleted after the swap.
  for (const fs::path& folder : {target.install_dir, parent}) {
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
      const int err = errno;
      return error(
          fmt::format("the install folder {} cannot be written by this user ({}: {}); install the update "
                      "with the rights that installed Nimra",
                      target.install_dir.string(), folder.string(), errno_text(err)));
    }
  }
  return {};
}

Result<UniqueFd> create_package_file(const InstallTarget& target) {
  const fs::path parent = target.install_dir.parent_path();
  int fd = ::open(parent.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // No anonymous files on this file system: a named one, unlinked at once.
    std::string templ = (parent / fmt::format(".{}.download-XXXXXX", target.install_dir.filename().string())).string();
    // mkostemp puts the real name into `templ`, which the unlink needs. The open descriptor keeps
    // the data alive until it is closed.
    fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0)
      return error(
          fmt::format("the download cannot be stored beside {}: {}", target.install_dir.string(), errno_text()));
    ::unlink(templ.c_str());
  }
  return UniqueFd(fd);
}

Result<void> install_package(int package_fd, const InstallTarget& target, const UnpackLimits& limits,
                             const std::atomic<bool>& cancel) {
  if (auto writable = check_install_writable(target); !writable) return writable;
  struct stat install_stat {};
  if (::stat(target.install_dir.c_str(), &install_stat) != 0) {
    return error(fmt::format("the install folder {} cannot be read: {}", target.install_dir.string(), errno_text()));
  }

  auto staging = make_sibling_folder(target, "update");
  if (!staging) return error(staging.error());
  TreeGuard staging_guard(*staging);

  if (auto unpacked = unpack(package_fd, *staging, limits, cancel); !unpacked) return unpacked;

  struct stat exe {};
  const fs::path new_exe = *staging / target.executable_name;
  // stat follows links, so the executable may be a link to a regular file. One execute bit, for
  // anyone, is enough.
  if (::stat(new_exe.c_str(), &exe) != 0 || !S_ISREG(exe.st_mode) || (exe.st_mode & 0111) == 0) {
    return error(fmt::format("the package has no executable {}", target.executable_name));
  }
  // mkdtemp made the folder private; the new install folder keeps the old one's access rights.
  if (::chmod(staging->c_str(), install_stat.st_mode & 07777) != 0) {
    return error(fmt::format("the new install folder's access rights cannot be set: {}", errno_text()));
  }
  // This is the last point where cancelling has an effect; from the swap on, the update is carried
  // through.
  if (cancel.load()) return error("it was cancelled");
  // The new files reach the disk before they take the old ones' place.
  sync_folder(*staging, true);

  fs::path old;
  if (auto swapped = swap_in(*staging, target, old); !swapped) return swapped;
  // Must follow a successful swap: after an exchange the staging path holds the previous version,
  // and `old_guard` takes charge of it below.
  staging_guard.release();
  // The renames are synced before the previous version is deleted, so that a crash is less likely
  // to find the old files gone and the swap not yet recorded.
  sync_folder(target.install_dir.parent_path(), false);

  TreeGuard old_guard(old);  // the previous version, no longer needed once the swap is done
  return {};
}

}  // namespace nimra::updater
