// Verifies a package file and installs it for the program at EXECUTABLE, as the updater does,
// so a test can run the install as another user:
//   tolmi_install_probe PACKAGE SIGNATURE PUBLIC_KEY_FILE EXECUTABLE
// Exit status 0 when installed; 1 with the error on standard error otherwise.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "updater/install.hpp"

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tolmi::updater;
  if (argc != 5) return fail("usage: tolmi_install_probe PACKAGE SIGNATURE PUBLIC_KEY EXECUTABLE");
  const auto bytes = read_all(argv[1]);
  auto package = PackageBytes::sealed_copy(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!package) return fail(package.error().message);
  auto signature = parse_signature_file(read_all(argv[2]));
  if (!signature) return fail(signature.error().message);
  auto key = parse_public_key_file(read_all(argv[3]));
  if (!key) return fail(key.error().message);
  auto verified = verify_package(std::move(package.value()), key.value(), signature.value());
  if (!verified) return fail(verified.error().message);
  auto target = install_target_for(argv[4]);
  if (!target) return fail(target.error().message);
  if (auto status = install_package(verified.value(), target.value()); !status) {
    return fail(status.error().message);
  }
  return 0;
}
