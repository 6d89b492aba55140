/*
 * Installs a gzip'd or plain tar update package over an installed copy laid out as
 * PREFIX/bin/tolmi and PREFIX/lib/tolmi. install_package first reads the whole archive with
 * check_archive, which classifies every entry, enforces the limits and builds a Plan without
 * writing anything, then refuses a copy whose install-kind says "deb". Staging then writes the new
 * executable and a fresh lib/tolmi under random hidden names beside their targets while the
 * archive is read a second time, copies the install's records across and fsyncs everything. Only
 * then does commit rename lib/tolmi and then the executable into place. Staging's destructor
 * removes whatever is still under a staged name, so an early return leaves the old install as it
 * was.
 */
#include "updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tolmi::updater {

namespace {

namespace fs = std::filesystem;

// Package paths in the form clean_name returns them; add_folders_of also uses library_entry's
// length to step past "lib/tolmi/".
constexpr std::string_view executable_entry = "bin/tolmi";
constexpr std::string_view library_entry = "lib/tolmi";
// Files in lib/tolmi that an installer writes about the install: how the copy was installed,
// and scripts/install's record of what it put down, which scripts/uninstall follows. They
// belong to the install, not to the program, so an update keeps them.
constexpr std::string_view install_kind = "install-kind";
constexpr std::string_view install_manifest = "install-manifest";

// The message is what followed by the system's text for code, which defaults to errno; callers
// that do more work after the failing call save errno first and pass it in.
Error os_error(const std::string& what, int code = errno) {
  return make_error(what + ": " + std::strerror(code));
}

// These codes mean the folder cannot be written at all, so prepare reports them through
// not_writable rather than as plain system errors.
bool is_permission_error(int code) { return code == EACCES || code == EPERM || code == EROFS; }

Error not_writable(const fs::path& folder, int code) {
  return make_error("the program's folder " + folder.string() + " cannot be written (" +
                    std::strerror(code) +
                    "); a copy installed by the system's package manager is updated through "
                    "the package manager");
}

// Returns stem plus 16 hex digits, the 17-byte buffer holding the terminating NUL; names are only
// unlikely to clash, and the O_EXCL or mkdirat that follows fails if one does.
std::string unique_name(std::string_view stem) {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Fallback when getrandom fails or fills fewer than 8 bytes: pid 1234 with counter 0 gives
    // (0x4d2 << 32) ^ 0, printed as "000004d200000000".
    random = static_cast<std::uint64_t>(::getpid()) << 32 ^ counter++;
  }
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random));
  return std::string(stem) + digits;
}

// The entry's name without leading "./" or a trailing "/"; nothing for an absolute name or one
// with empty, "." or ".." parts.
std::optional<std::string> clean_name(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  while (name.ends_with('/')) name.remove_suffix(1);
  if (name.empty() || name.starts_with('/')) return std::nullopt;
  std::string_view rest = name;
  // Each slash-separated part is checked in turn: "lib/./x" stops at ".", and "a//b" stops at the
  // empty part between the slashes.
  while (true) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return std::string(name);
}

// Frees the libarchive reader on every return path of check_archive and install_package.
struct ArchiveDeleter {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// Only tar is accepted, optionally gzip-compressed; the reader reads straight from bytes, so that
// memory must outlive it, and the same bytes can be opened again for the second pass.
Result<ArchivePtr> open_archive(std::span<const std::uint8_t> bytes) {
  ArchivePtr reader(archive_read_new());
  if (!reader) return make_error("cannot read the update package");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return make_error(std::string("the update package is not a tar archive: ") +
                      archive_error_string(reader.get()));
  }
  return reader;
}

Error archive_failure(archive* reader) {
  const char* why = archive_error_string(reader);
  return make_error(std::string("the update package cannot be read: ") +
                    (why != nullptr ? why : "damaged archive"));
}

// skip marks the bare bin, lib and lib/tolmi folders, which need nothing written.
enum class EntryKind { skip, executable, library_file, library_folder };

struct Entry {
  EntryKind kind = EntryKind::skip;
  std::string path;  // in the package
  std::string name;  // below lib/tolmi, for library entries
};

// What an archive entry is in the install, or an error for anything else.
Result<Entry> classify(archive_entry* entry) {
  const char* raw = archive_entry_pathname(entry);
  const auto name = clean_name(raw != nullptr ? raw : "");
  if (!name) {
    return make_error("the update package holds an entry with an unsafe name \"" +
                      std::string(raw != nullptr ? raw : "") + "\"");
  }
  // Only folders and regular files that are not hard links pass, so symbolic links, devices and
  // hard links are refused before anything is written.
  const auto type = archive_entry_filetype(entry);
  const bool folder = type == AE_IFDIR;
  const bool file = type == AE_IFREG && archive_entry_hardlink(entry) == nullptr;
  if (!folder && !file) {
    return make_error("the update package's \"" + *name + "\" is neither a file nor a folder");
  }
  // A known name with the wrong type falls through to the final error: a folder named "bin/tolmi"
  // or a file named "bin" is "not part of the program".
  if (*name == "bin" || *name == "lib" || *name == library_entry) {
    if (folder) return Entry{EntryKind::skip, *name, {}};
  } else if (*name == executable_entry) {
    if (file) return Entry{EntryKind::executable, *name, {}};
  } else if (name->starts_with(std::string(library_entry) + "/")) {
    auto below = name->substr(library_entry.size() + 1);
    // Only the top-level records are refused; carry_install_records writes these names into the
    // new folder itself with O_EXCL.
    if (below == install_kind || below == install_manifest) {
      return make_error("the update package holds \"" + *name +
                        "\", which belongs to the install, not to the program");
    }
    return Entry{folder ? EntryKind::library_folder : EntryKind::library_file, *name,
                 std::move(below)};
  }
  return make_error("the update package holds \"" + *name + "\", which is not part of the program");
}

// has_library is set by any entry below lib/tolmi; folders can hold the same path many times, once
// for each entry below it.
struct Plan {
  bool has_library = false;
  // What the package puts below lib/tolmi, by path in the package, folders before their files.
  std::vector<std::string> folders;
  std::vector<std::string> files;
};

// Every folder between lib/tolmi and the entry, outermost first.
void add_folders_of(const std::string& path, bool is_folder, std::vector<std::string>& folders) {
  for (auto slash = path.find('/', library_entry.size() + 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    folders.push_back(path.substr(0, slash));
  }
  if (is_folder) folders.push_back(path);
}

// Reads the whole archive once without writing anything, so a package that would fail halfway
// never touches the disk.
Result<Plan> check_archive(std::span<const std::uint8_t> bytes, const UnpackLimits& limits) {
  auto reader = open_archive(bytes);
  if (!reader) return reader.error();
  Plan plan;
  // Duplicates are found after cleaning, so "./x" and "x" count as the same path; skipped folders
  // are not tracked and may repeat.
  std::set<std::string> seen;
  std::size_t entries = 0;
  std::uint64_t total = 0;
  bool executable = false;
  archive_entry* entry = nullptr;
  while (true) {
    const int rc = archive_read_next_header(reader->get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return archive_failure(reader->get());
    // Entries are counted before they are classified, so skipped folders count toward max_entries.
    if (++entries > limits.max_entries) {
      return make_error("the update package holds more than " + std::to_string(limits.max_entries) +
                        " entries");
    }
    auto kind = classify(entry);
    if (!kind) return kind.error();
    if (kind->kind != EntryKind::skip && !seen.insert(kind->path).second) {
      return make_error("the update package holds \"" + kind->path + "\" twice");
    }
    executable = executable || kind->kind == EntryKind::executable;
    if (kind->kind == EntryKind::library_file || kind->kind == EntryKind::library_folder) {
      plan.has_library = true;
      add_folders_of(kind->path, kind->kind == EntryKind::library_folder, plan.folders);
      if (kind->kind == EntryKind::library_file) plan.files.push_back(kind->path);
    }
    // Sums the sizes the headers declare, ignoring zero or negative ones; with max_bytes 100,
    // entries of 60 and 50 bytes fail at the second, when total reaches 110.
    const la_int64_t size = archive_entry_size(entry);
    if (size > 0) total += static_cast<std::uint64_t>(size);
    if (total > limits.max_bytes) {
      return make_error("the update package unpacks to more than " +
                        std::to_string(limits.max_bytes) + " bytes");
    }
    // Data is skipped, so only headers are checked here; damage inside a body shows up in the
    // second pass, which still runs before anything is renamed into place.
    if (archive_read_data_skip(reader->get()) != ARCHIVE_OK) {
      return archive_failure(reader->get());
    }
  }
  // The executable is required; library entries are optional.
  if (!executable) return make_error("the update package holds no bin/tolmi");
  return plan;
}

// Loops until every byte is written, since write may write fewer than asked, and retries when a
// signal interrupts it.
Status write_all(int fd, const void* data, std::size_t size, const std::string& what) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, at, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_error("cannot write " + what);
    }
    at += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Streams the data of the entry whose header was read last in 64 KiB chunks, until libarchive
// returns 0 at its end.
Status copy_entry_data(archive* reader, int fd, const std::string& what) {
  char buffer[64 * 1024];
  while (true) {
    const la_ssize_t n = archive_read_data(reader, buffer, sizeof buffer);
    if (n == 0) return {};
    if (n < 0) return archive_failure(reader);
    if (auto status = write_all(fd, buffer, static_cast<std::size_t>(n), what); !status) {
      return status;
    }
  }
}

// The descriptor is closed only after fsync succeeds; on failure it stays open until its UniqueFd
// is destroyed.
Status flush_and_close(UniqueFd& fd, const std::string& what) {
  if (::fsync(fd.get()) != 0) return os_error("cannot flush " + what);
  fd.reset();
  return {};
}

// Opens folder `name` below `parent`, making it first when it is not there. Never follows a
// symbolic link.
Result<UniqueFd> open_folder(int parent, const std::string& name, bool make) {
  // EEXIST is accepted, so a parent that an earlier entry already made is just opened; O_NOFOLLOW
  // makes a symbolic link at name fail to open.
  if (make && ::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
    return os_error("cannot make the folder " + name);
  }
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return os_error("cannot open the folder " + name);
  return fd;
}

// The install's record with the package's new files and folders added, so that uninstalling
// still removes exactly what is there. Lines are "file\tPATH" and "dir\tPATH".
std::string extend_install_manifest(std::string text, const Plan& plan) {
  std::set<std::string> listed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) listed.insert(line);
  // Without this a last line lacking its newline would run into the first added one.
  if (!text.empty() && text.back() != '\n') text += '\n';
  const auto add = [&](std::string_view kind, const std::string& path) {
    const auto line = std::string(kind) + "\t" + path;
    if (listed.insert(line).second) text += line + "\n";
  };
  for (const auto& folder : plan.folders) add("dir", folder);
  for (const auto& file : plan.files) add("file", file);
  return text;
}

// The new files while they are being written: the executable and a lib/tolmi folder, each
// beside the one it replaces. Whatever has not been moved into place is removed.
class Staging {
 public:
  explicit Staging(const InstallTarget& target) : target_(target) {}
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;
  ~Staging() { clean_up(); }

  // Must run before the other methods: it creates the hidden executable with O_EXCL and mode 0700
  // in bin, and, when asked, a hidden folder in PREFIX/lib.
  Status prepare(bool with_library) {
    const auto bin = target_.executable.parent_path();
    bin_ = UniqueFd(::open(bin.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!bin_) return os_error("cannot open the program's folder " + bin.string());
    executable_name_ = unique_name(".tolmi-update-");
    executable_ = UniqueFd(::openat(bin_.get(), executable_name_.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!executable_) {
      const int code = errno;
      // The name is kept only once the file exists, so clean_up never unlinks a name this object
      // did not create.
      executable_name_.clear();
      if (is_permission_error(code)) return not_writable(bin, code);
      return os_error("cannot write in " + bin.string(), code);
    }
    if (!with_library) return {};

    const auto lib = target_.library_dir.parent_path();
    std::error_code ignored;
    // Only PREFIX/lib is made, never PREFIX, so a refusal there is reported against PREFIX.
    if (!fs::exists(lib, ignored)) {
      if (::mkdir(lib.c_str(), 0755) != 0) {
        const int code = errno;
        if (is_permission_error(code)) return not_writable(lib.parent_path(), code);
        return os_error("cannot make " + lib.string(), code);
      }
      // Remembered so clean_up can take the new, empty PREFIX/lib away again if the update does
      // not go through.
      made_lib_folder_ = true;
    }
    lib_ = UniqueFd(::open(lib.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!lib_) return os_error("cannot open " + lib.string());
    library_name_ = unique_name(".tolmi-update-");
    if (::mkdirat(lib_.get(), library_name_.c_str(), 0755) != 0) {
      const int code = errno;
      library_name_.clear();
      if (is_permission_error(code)) return not_writable(lib, code);
      return os_error("cannot write in " + lib.string(), code);
    }
    auto folder = open_folder(lib_.get(), library_name_, false);
    if (!folder) return folder.error();
    library_ = std::move(folder.value());
    return {};
  }

  [[nodiscard]] int executable_fd() const { return executable_.get(); }
  [[nodiscard]] bool has_library() const { return library_.valid(); }

  // Writes one library file or folder below the staged lib/tolmi.
  Status add_library_entry(archive* reader, const Entry& entry, mode_t mode) {
    // A duplicate, so moving down the walk replaces folder without closing library_.
    UniqueFd folder(::dup(library_.get()));
    if (!folder) return os_error("cannot open the new library folder");
    std::string_view rest = entry.name;
    std::string done;
    const bool is_folder = entry.kind == EntryKind::library_folder;
    while (true) {
      const auto slash = rest.find('/');
      const std::string part(rest.substr(0, slash));
      const bool last = slash == std::string_view::npos;
      if (last && !is_folder) break;
      done += done.empty() ? part : "/" + part;
      auto next = open_folder(folder.get(), part, true);
      if (!next) return next.error();
      folders_.push_back(done);
      folder = std::move(next.value());
      if (last) return {};
      rest.remove_prefix(slash + 1);
    }
    const std::string file(rest);
    // Any execute bit in the package gives 0755, otherwise 0644; the later fchmod sets the mode
    // exactly, since the umask may narrow the one given at creation.
    const mode_t file_mode = (mode & 0111) != 0 ? 0755 : 0644;
    UniqueFd out(::openat(folder.get(), file.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
    const std::string what = "lib/tolmi/" + entry.name;
    if (!out) return os_error("cannot write " + what);
    if (auto status = copy_entry_data(reader, out.get(), what); !status) return status;
    if (::fchmod(out.get(), file_mode) != 0) return os_error("cannot set the mode of " + what);
    return flush_and_close(out, what);
  }

  // Copies the install's own files from the old lib/tolmi into the new one.
  Status carry_install_records(const Plan& plan) {
    if (!library_) return {};
    for (const auto name : {install_kind, install_manifest}) {
      const auto old_path = target_.library_dir / name;
      struct stat old_file {};
      if (::lstat(old_path.c_str(), &old_file) != 0 || !S_ISREG(old_file.st_mode)) continue;
      std::ifstream in(old_path, std::ios::binary);
      std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (!in.good() && !in.eof()) return os_error("cannot read " + old_path.string());
      if (name == install_manifest) text = extend_install_manifest(std::move(text), plan);
      const std::string file(name);
      const std::string what = "lib/tolmi/" + file;
      UniqueFd out(::openat(library_.get(), file.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            old_file.st_mode & 0777));
      if (!out) return os_error("cannot write " + what);
      if (auto status = write_all(out.get(), text.data(), text.size(), what); !status) {
        return status;
      }
      if (auto status = flush_and_close(out, what); !status) return status;
    }
    return {};
  }

  // Flushes what is written; nothing is in place yet.
  Status flush() {
    if (::fchmod(executable_.get(), 0755) != 0) return os_error("cannot set the mode of bin/tolmi");
    if (auto status = flush_and_close(executable_, "bin/tolmi"); !status) return status;
    if (!library_) return {};
    for (const auto& folder : folders_) {
      UniqueFd fd(::openat(library_.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
      if (!fd || ::fsync(fd.get()) != 0) return os_error("cannot flush lib/tolmi/" + folder);
    }
    if (::fsync(library_.get()) != 0) return os_error("cannot flush the new lib/tolmi");
    return {};
  }

  // Renames the new files over the old ones: lib/tolmi first, then the executable. If the
  // executable cannot be moved, lib/tolmi is put back.
  Status commit() {
    const std::string library_target = target_.library_dir.filename();
    // Records what was done to lib/tolmi so a failed executable rename can undo exactly that.
    enum class Swap { none, exchanged, moved_aside, placed } swap = Swap::none;
    std::string aside;
    if (library_) {
      struct stat existing {};
      const bool exists =
          ::fstatat(lib_.get(), library_target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
      if (exists) {
        // RENAME_EXCHANGE swaps both names in one step, leaving the old lib/tolmi under the staged
        // name for clean_up to remove.
        if (::renameat2(lib_.get(), library_name_.c_str(), lib_.get(), library_target.c_str(),
                        RENAME_EXCHANGE) == 0) {
          swap = Swap::exchanged;
        } else if (errno == EINVAL || errno == ENOSYS) {
          // A file system without atomic exchange: the old folder steps aside for a moment.
          aside = unique_name(".tolmi-previous-");
          // If the second rename then fails, the old folder is moved back from aside before
          // returning.
          if (::renameat(lib_.get(), library_target.c_str(), lib_.get(), aside.c_str()) != 0) {
            return os_error("cannot move " + target_.library_dir.string());
          }
          if (::renameat(lib_.get(), library_name_.c_str(), lib_.get(), library_target.c_str()) !=
              0) {
            const int code = errno;
            (void)::renameat(lib_.get(), aside.c_str(), lib_.get(), library_target.c_str());
            return os_error("cannot replace " + target_.library_dir.string(), code);
          }
          swap = Swap::moved_aside;
        } else {
          return os_error("cannot replace " + target_.library_dir.string());
        }
      } else {
        if (::renameat(lib_.get(), library_name_.c_str(), lib_.get(), library_target.c_str()) !=
            0) {
          return os_error("cannot place " + target_.library_dir.string());
        }
        // There was no lib/tolmi before, so undoing means moving the new one back to its staged
        // name.
        swap = Swap::placed;
      }
    }

    const std::string executable_target = target_.executable.filename();
    // The rename replaces bin/tolmi in one step; a process already running keeps the file it
    // started from.
    if (::renameat(bin_.get(), executable_name_.c_str(), bin_.get(), executable_target.c_str()) !=
        0) {
      const int code = errno;
      // Each undo is tried and its result ignored; clean_up then removes whatever ends up under
      // the staged name.
      switch (swap) {
        case Swap::exchanged:
          (void)::renameat2(lib_.get(), library_name_.c_str(), lib_.get(), library_target.c_str(),
                            RENAME_EXCHANGE);
          break;
        case Swap::moved_aside:
          (void)::renameat(lib_.get(), library_target.c_str(), lib_.get(), library_name_.c_str());
          (void)::renameat(lib_.get(), aside.c_str(), lib_.get(), library_target.c_str());
          break;
        case Swap::placed:
          (void)::renameat(lib_.get(), library_target.c_str(), lib_.get(), library_name_.c_str());
          break;
        case Swap::none:
          break;
      }
      return os_error("cannot replace " + target_.executable.string(), code);
    }
    // Clearing these tells clean_up the new executable and PREFIX/lib are now in place;
    // library_name_ stays set after an exchange so the old lib/tolmi under it is removed.
    executable_name_.clear();
    made_lib_folder_ = false;
    (void)::fsync(bin_.get());
    if (lib_) (void)::fsync(lib_.get());
    // What is left under the staged names now is the old lib/tolmi, if there was one.
    if (swap == Swap::moved_aside) {
      std::error_code ignored;
      fs::remove_all(target_.library_dir.parent_path() / aside, ignored);
    }
    if (swap == Swap::placed) library_name_.clear();
    return {};
  }

 private:
  // Closes the staged descriptors, then removes by name whatever prepare created and commit did
  // not place; fs::remove deletes PREFIX/lib only when it is empty.
  void clean_up() noexcept {
    executable_.reset();
    library_.reset();
    if (!executable_name_.empty()) (void)::unlinkat(bin_.get(), executable_name_.c_str(), 0);
    std::error_code ignored;
    if (!library_name_.empty()) {
      fs::remove_all(target_.library_dir.parent_path() / library_name_, ignored);
    }
    if (made_lib_folder_) fs::remove(target_.library_dir.parent_path(), ignored);
  }

  // A reference: the InstallTarget must outlive the Staging.
  const InstallTarget& target_;
  UniqueFd bin_;
  UniqueFd lib_;
  UniqueFd executable_;
  UniqueFd library_;
  std::string executable_name_;
  std::string library_name_;
  // Paths relative to the staged root, in the order they were opened or made, possibly repeated.
  std::vector<std::string> folders_;
  bool made_lib_folder_ = false;
};

// A copy from the Debian package says so in lib/tolmi. It may be writable (for root), but the
// package manager keeps its own account of these files.
Status check_not_from_package_manager(const InstallTarget& target) {
  std::ifstream marker(target.library_dir / install_kind);
  std::string kind;
  if (marker >> kind && kind == "deb") {
    return make_error("this copy of the program (" + target.executable.string() +
                      ") was installed by the system's package manager and is updated through "
                      "the package manager");
  }
  return {};
}

}  // namespace

// Needs an absolute path whose folder is named bin: /opt/x/bin/tolmi gives the library folder
// /opt/x/lib/tolmi.
Result<InstallTarget> install_target_for(const fs::path& executable) {
  const auto bin = executable.parent_path();
  if (!executable.is_absolute() || bin.filename() != "bin") {
    return make_error("the program at " + executable.string() +
                      " does not run from an installed copy (PREFIX/bin/tolmi), so it cannot "
                      "update itself");
  }
  return InstallTarget{executable, bin.parent_path() / "lib" / "tolmi"};
}

Status install_package(const VerifiedPackage& package, const InstallTarget& target,
                       const UnpackLimits& limits) {
  // Checking comes first, so a refused package or an unwritable install leaves the disk untouched.
  auto plan = check_archive(package.bytes(), limits);
  if (!plan) return plan.error();
  if (auto status = check_not_from_package_manager(target); !status) return status;
  std::error_code ignored;
  const bool library_installed = fs::exists(target.library_dir, ignored);

  Staging staging(target);
  // A package without library files still replaces an installed lib/tolmi, with an empty one.
  if (auto status = staging.prepare(plan->has_library || library_installed); !status) {
    return status;
  }
  // The second pass over the same bytes; from here on any error return lets Staging's destructor
  // remove the staged files.
  auto reader = open_archive(package.bytes());
  if (!reader) return reader.error();
  archive_entry* entry = nullptr;
  while (true) {
    const int rc = archive_read_next_header(reader->get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return archive_failure(reader->get());
    auto kind = classify(entry);
    if (!kind) return kind.error();
    Status status;
    switch (kind->kind) {
      case EntryKind::executable:
        // The check pass guaranteed exactly one executable entry, so the staged file is written
        // once.
        status = copy_entry_data(reader->get(), staging.executable_fd(), "bin/tolmi");
        break;
      case EntryKind::library_file:
      case EntryKind::library_folder:
        // Only the execute bits of the entry's permissions matter to add_library_entry.
        status = staging.add_library_entry(reader->get(), *kind, archive_entry_perm(entry));
        break;
      case EntryKind::skip:
        break;
    }
    if (!status) return status;
  }
  // Records are copied after all package entries, and everything is flushed before commit, so
  // nothing is renamed into place until it is on disk.
  if (auto status = staging.carry_install_records(plan.value()); !status) return status;
  if (auto status = staging.flush(); !status) return status;
  return staging.commit();
}

}  // namespace tolmi::updater
