// Installing verified packages packed by tar and signed by minisign into an installed copy:
// what lands where, and every refusal leaves the installed files byte for byte as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/release_fixture.hpp"
#include "updater/install.hpp"

namespace tolmi::updater {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using testing::snapshot;

// The user id and group id the probe runs as under root. The literal 65534 in the setpriv
// arguments below must stay the same as this value.
constexpr uid_t nobody = 65534;

// Each test gets its own temporary folder holding a signing key, staged packages and an installed
// copy under prefix. `before` records that copy so any refusal can be compared byte for byte.
class PackageInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    std::string pattern = (fs::temp_directory_path() / "tolmi-install-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    // mkdtemp creates the folder with mode 0700. Widening it to 0755 lets the probe, when run as
    // nobody, reach the package and the prefix inside it.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    std::string why;
    auto made = testing::SigningKey::make(folder / "key", &why);
    ASSERT_TRUE(made) << why;
    key = *made;
    prefix = folder / "prefix";
    // The share entry lies outside what an install replaces, so it should survive every install.
    // The old lib/tolmi/data/strings should vanish when the library folder is replaced.
    lay_out(prefix, {{"bin/tolmi", "old program\n"},
                     {"lib/tolmi/web-extension.so", "old extension\n"},
                     {"lib/tolmi/data/strings", "old strings\n"},
                     {"share/applications/app.tolmi.desktop.desktop", "[Desktop Entry]\n"}});
    before = snapshot(prefix);
  }
  void TearDown() override {
    std::error_code ignored;
    // forbid_writing may have removed write bits from folders, and remove_all cannot delete
    // entries inside such a folder. Owner rights are restored first, and errors are ignored so
    // cleanup never throws.
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms::owner_all, ignored);
    }
    fs::remove_all(folder, ignored);
  }

  // Files by relative path; "bin/tolmi" and names ending in ".sh" are made executable.
  static void lay_out(const fs::path& root, const Files& files) {
    for (const auto& [name, bytes] : files) {
      fs::create_directories((root / name).parent_path());
      testing::write_bytes(root / name, bytes);
      // Only these files get execute bits. All others keep the mode set by the umask.
      if (name == "bin/tolmi" || name.ends_with(".sh")) {
        fs::permissions(root / name, fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
      }
    }
  }

  // A package of the files, packed by tar from a folder of their own.
  std::string package(const std::string& name, const Files& files,
                      const std::vector<std::string>& tar_options = {}) const {
    const auto stage = folder / name;
    lay_out(stage, files);
    std::vector<std::string> tops;
    // Packing the top-level names relative to the stage folder stores paths such as bin/tolmi, the
    // layout the installer checks.
    for (const auto& entry : fs::directory_iterator(stage)) tops.push_back(entry.path().filename());
    return testing::pack(stage, tops, tar_options);
  }

  // The package as the updater holds it after verifying it; the file and its signature stay in
  // `folder` for the install probe.
  Result<VerifiedPackage> verified(const std::string& bytes) const {
    const auto file = folder / "package.tar.gz";
    testing::write_bytes(file, bytes);
    // The signature's trusted comment names the file, and the signature text is parsed as if read
    // from disk.
    auto signature = parse_signature_file(key.sign(file, "timestamp:1 file:package.tar.gz"));
    if (!signature) return signature.error();
    auto public_key = parse_public_key_file(testing::read_bytes(key.public_file));
    if (!public_key) return public_key.error();
    auto sealed = PackageBytes::sealed_copy(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!sealed) return sealed.error();
    // Any step that fails returns its error, so a test sees why verification failed, not only that
    // it did.
    return verify_package(std::move(sealed.value()), public_key.value(), signature.value());
  }

  Status install(const std::string& bytes, const UnpackLimits& limits = {}) const {
    auto package_bytes = verified(bytes);
    if (!package_bytes) return package_bytes.error();
    return install_package(package_bytes.value(), target(), limits);
  }

  [[nodiscard]] InstallTarget target() const {
    // .value() assumes prefix/bin/tolmi is accepted as an installed layout, as
    // IsTheLayoutOfAnInstalledCopy shows for a bin/tolmi path with a folder above it.
    return install_target_for(prefix / "bin" / "tolmi").value();
  }

  // The install run by the probe program as a user who may not write where `root` may not.
  testing::ProcessResult install_as_other_user(const std::string& bytes) const {
    (void)verified(bytes);
    const std::vector<std::string> probe{TOLMI_INSTALL_PROBE, (folder / "package.tar.gz").string(),
                                         (folder / "package.tar.gz.minisig").string(),
                                         key.public_file.string(),
                                         (prefix / "bin" / "tolmi").string()};
    // A non-root run already lacks write rights where forbid_writing removed them, so the probe
    // runs as the current user.
    if (::geteuid() != 0) return testing::run_process(probe.front(), probe);
    // As root, setpriv sets the real and effective user and group ids to nobody and drops
    // supplementary groups before running the probe.
    std::vector<std::string> args{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                  "--clear-groups"};
    args.insert(args.end(), probe.begin(), probe.end());
    return testing::run_process(args.front(), args);
  }

  // Takes writing away from the probe's user: a root-owned folder for nobody, or no write bit.
  static void forbid_writing(const fs::path& path) {
    // As root nothing is removed: the folders stay root-owned with mode 0755, which nobody cannot
    // write.
    if (::geteuid() != 0) {
      fs::permissions(path,
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
  }
  // Hands a folder to the probe's user.
  static void allow_writing(const fs::path& path) {
    // As a non-root user the folders are already the user's own, so only root needs to hand them
    // over.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
    }
  }

  fs::path folder;
  fs::path prefix;
  testing::SigningKey key;
  Files before;
};

// It has no share files and no lib/tolmi/data, and it adds an executable helper.sh, so it shows
// both what an install replaces and what it leaves.
const Files new_release = {{"bin/tolmi", "new program\n"},
                           {"lib/tolmi/web-extension.so", "new extension\n"},
                           {"lib/tolmi/helper.sh", "#!/bin/sh\n"}};

TEST_F(PackageInstall, ReplacesTheExecutableAndTheWholeLibraryFolder) {
  const auto status = install(package("release", new_release));
  ASSERT_TRUE(status) << status.error().message;
  // The expected result is the staged release plus the untouched share entries.
  // lib/tolmi/data/strings must be gone, because the whole library folder is swapped.
  Files expected = snapshot(folder / "release");
  for (const auto& [name, entry] : before) {
    if (name.starts_with("share")) expected[name] = entry;
  }
  EXPECT_EQ(snapshot(prefix), expected);
  EXPECT_EQ(testing::read_bytes(prefix / "bin" / "tolmi"), "new program\n");
  EXPECT_EQ(fs::status(prefix / "bin" / "tolmi").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
}

TEST_F(PackageInstall, MakesTheLibraryFolderWhereThereWasNone) {
  fs::remove_all(prefix / "lib");
  const auto status = install(package("release", new_release));
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(testing::read_bytes(prefix / "lib" / "tolmi" / "web-extension.so"), "new extension\n");
  EXPECT_EQ(testing::read_bytes(prefix / "bin" / "tolmi"), "new program\n");
}

TEST_F(PackageInstall, APackageWithoutLibraryFilesLeavesAnEmptyLibraryFolder) {
  const auto status = install(package("release", {{"bin/tolmi", "new program\n"}}));
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_TRUE(fs::is_directory(prefix / "lib" / "tolmi"));
  EXPECT_TRUE(fs::is_empty(prefix / "lib" / "tolmi"));
  // The first entry listed in lib must be tolmi.
  EXPECT_EQ(fs::directory_iterator(prefix / "lib").operator*().path().filename(), "tolmi");
}

TEST_F(PackageInstall, ReplacingTheRunningProgramsFileKeepsTheOldOneOpen) {
  // A running program holds its file open; the install renames over it instead of writing it.
  UniqueFd running(::open((prefix / "bin" / "tolmi").c_str(), O_RDONLY));
  ASSERT_TRUE(running);
  ASSERT_TRUE(install(package("release", new_release)));
  char bytes[32] = {};
  const auto n = ::pread(running.get(), bytes, sizeof bytes, 0);
  EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(n)), "old program\n");
}

TEST_F(PackageInstall, KeepsTheInstallsOwnRecordsAndListsNewFilesInIt) {
  // As scripts/install leaves them: how the copy was installed, and what to uninstall.
  const std::string record =
      "dir\t.\nfile\tlib/tolmi/install-manifest\nfile\tbin/tolmi\n"
      "file\tlib/tolmi/web-extension.so\nfile\tlib/tolmi/install-kind\n"
      "handler\t/home/u/.config/mimeapps.list\texisted\t\n";
  // The install's own records already sit in the library folder that the install replaces. Both
  // must be carried over into the new folder.
  lay_out(prefix, {{"lib/tolmi/install-kind", "user\n"}, {"lib/tolmi/install-manifest", record}});
  const auto status = install(package("release", {{"bin/tolmi", "new program\n"},
                                                  {"lib/tolmi/web-extension.so", "new\n"},
                                                  {"lib/tolmi/modules/extra.so", "extra\n"}}));
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(testing::read_bytes(prefix / "lib" / "tolmi" / "install-kind"), "user\n");
  // The manifest keeps its old lines and gains one line for the new folder and one for the new
  // file, each relative to the prefix.
  EXPECT_EQ(testing::read_bytes(prefix / "lib" / "tolmi" / "install-manifest"),
            record + "dir\tlib/tolmi/modules\nfile\tlib/tolmi/modules/extra.so\n");
  EXPECT_EQ(testing::read_bytes(prefix / "lib" / "tolmi" / "modules" / "extra.so"), "extra\n");
  EXPECT_FALSE(fs::exists(prefix / "lib" / "tolmi" / "data"));
}

TEST_F(PackageInstall, CopyOfTheDebianPackageIsLeftToThePackageManager) {
  lay_out(prefix, {{"lib/tolmi/install-kind", "deb\n"}});
  // The snapshot is taken again after adding install-kind, so the comparison includes that file.
  before = snapshot(prefix);
  const auto status = install(package("release", new_release));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("installed by the system's package manager"),
            std::string::npos)
      << status.error().message;
  EXPECT_EQ(snapshot(prefix), before);
}

// name becomes the test's name, through PrintTo and the instantiation's name generator. error is a
// piece the refusal text must contain, and limits defaults to UnpackLimits{}.
struct BadPackage {
  const char* name;
  Files files;
  std::vector<std::string> tar_options;
  const char* error;
  UnpackLimits limits{};
};

void PrintTo(const BadPackage& value, std::ostream* out) { *out << value.name; }

class BadPackages : public PackageInstall, public ::testing::WithParamInterface<BadPackage> {};

TEST_P(BadPackages, AreRefusedAndChangeNothing) {
  const auto& bad = GetParam();
  const auto status = install(package("bad", bad.files, bad.tar_options), bad.limits);
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find(bad.error), std::string::npos) << status.error().message;
  EXPECT_EQ(snapshot(prefix), before);
}

// The tar options rewrite a staged name into a dangerous one: "../../../x", or with -P an absolute
// "/tmp/x". TooManyEntries caps entries at 3, while new_release packs 3 files plus their folders.
// TooLarge caps unpacked bytes at 16, while new_release holds 12 + 14 + 10 = 36.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadPackages,
    ::testing::Values(
        BadPackage{"NoExecutable", {{"lib/tolmi/web-extension.so", "x"}}, {}, "holds no bin/tolmi"},
        BadPackage{"ForeignFile",
                   {{"bin/tolmi", "new"}, {"etc/profile", "x"}},
                   {},
                   "\"etc\", which is not part of the program"},
        BadPackage{"AnotherProgram",
                   {{"bin/tolmi", "new"}, {"bin/sh", "x"}},
                   {},
                   "\"bin/sh\", which is not part of the program"},
        BadPackage{"ParentFolderName",
                   {{"bin/tolmi", "new"}, {"lib/tolmi/x", "x"}},
                   {"--transform=s,^lib/tolmi/x$,lib/tolmi/../../../x,"},
                   "unsafe name"},
        BadPackage{"AbsoluteName",
                   {{"bin/tolmi", "new"}, {"lib/tolmi/x", "x"}},
                   {"-P", "--transform=s,^lib/tolmi/x$,/tmp/x,"},
                   "unsafe name"},
        BadPackage{"InstallRecord",
                   {{"bin/tolmi", "new"}, {"lib/tolmi/install-manifest", "file\tetc/passwd\n"}},
                   {},
                   "belongs to the install, not to the program"},
        BadPackage{"TooManyEntries", new_release, {}, "more than 3 entries", {3, 1u << 30}},
        BadPackage{"TooLarge", new_release, {}, "unpacks to more than 16 bytes", {100, 16}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PackageInstall, LinksInThePackageAreRefused) {
  const auto stage = folder / "links";
  lay_out(stage, {{"bin/tolmi", "new"}, {"lib/tolmi/a", "x"}});
  // One symbolic link pointing outside the package and one hard link to a packed file. Each is
  // packed separately with a so that a hard link has a target within the archive.
  fs::create_symlink("/etc/passwd", stage / "lib" / "tolmi" / "passwd");
  fs::create_hard_link(stage / "lib" / "tolmi" / "a", stage / "lib" / "tolmi" / "b");
  for (const auto* link : {"lib/tolmi/passwd", "lib/tolmi/b"}) {
    const auto status = install(testing::pack(stage, {"bin", "lib/tolmi/a", link}));
    ASSERT_FALSE(status) << link;
    EXPECT_NE(status.error().message.find("neither a file nor a folder"), std::string::npos)
        << status.error().message;
    EXPECT_EQ(snapshot(prefix), before);
  }
}

TEST_F(PackageInstall, BytesThatAreNoArchiveAreRefused) {
  for (const std::string& bytes :
       {std::string("not an archive at all"), package("release", new_release).substr(0, 100)}) {
    const auto status = install(bytes);
    ASSERT_FALSE(status);
    EXPECT_NE(status.error().message.find("the update package"), std::string::npos)
        << status.error().message;
    EXPECT_EQ(snapshot(prefix), before);
  }
}

TEST_F(PackageInstall, UnwritableProgramFolderNamesThePackageManager) {
  // As root the bin folder stays root-owned, and as another user its write bits are removed.
  // Either way the probe cannot write there.
  forbid_writing(prefix / "bin");
  const auto ran = install_as_other_user(package("release", new_release));
  EXPECT_EQ(ran.exit_status, 1) << ran.err;
  EXPECT_NE(ran.err.find("cannot be written"), std::string::npos) << ran.err;
  EXPECT_NE(ran.err.find("updated through the package manager"), std::string::npos) << ran.err;
  EXPECT_EQ(snapshot(prefix), before);
}

TEST_F(PackageInstall, UnwritableLibraryFolderLeavesTheExecutableAsWell) {
  // The probe may write bin but not lib. The unchanged snapshot shows the check happens before the
  // executable is touched.
  allow_writing(prefix / "bin");
  forbid_writing(prefix / "lib");
  const auto ran = install_as_other_user(package("release", new_release));
  EXPECT_EQ(ran.exit_status, 1) << ran.err;
  EXPECT_NE(ran.err.find("cannot be written"), std::string::npos) << ran.err;
  EXPECT_EQ(snapshot(prefix), before);
}

TEST_F(PackageInstall, WritableInstallOfAnotherUserSucceeds) {
  allow_writing(prefix / "bin");
  allow_writing(prefix / "lib");
  // The probe's user needs to write to lib/tolmi as well as to bin and lib.
  allow_writing(prefix / "lib" / "tolmi");
  const auto ran = install_as_other_user(package("release", new_release));
  EXPECT_EQ(ran.exit_status, 0) << ran.err;
  EXPECT_EQ(testing::read_bytes(prefix / "bin" / "tolmi"), "new program\n");
}

TEST_F(PackageInstall, ExecutableThatCannotBeReplacedPutsTheLibraryFolderBack) {
  // The executable's place is held by a folder, so the last rename fails.
  fs::remove(prefix / "bin" / "tolmi");
  lay_out(prefix, {{"bin/tolmi/keep", "x"}});
  before = snapshot(prefix);
  const auto status = install(package("release", new_release));
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().message.find("cannot replace"), std::string::npos)
      << status.error().message;
  EXPECT_EQ(snapshot(prefix), before);
}

TEST(InstallTarget, IsTheLayoutOfAnInstalledCopy) {
  const auto target = install_target_for("/home/u/.local/bin/tolmi");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->executable, "/home/u/.local/bin/tolmi");
  EXPECT_EQ(target->library_dir, "/home/u/.local/lib/tolmi");
  // Refused: a build tree's executable, and relative paths without a folder above bin.
  for (const char* path : {"/home/u/src/tolmi/build/src/tolmi", "bin/tolmi", "tolmi"}) {
    const auto refused = install_target_for(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_NE(refused.error().message.find("cannot update itself"), std::string::npos);
  }
}

}  // namespace
}  // namespace tolmi::updater
