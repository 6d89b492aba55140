#pragma once

// What the updater's tests publish releases with: minisign keys made by minisign itself, a
// certificate authority and server certificates made by openssl, and the loopback release
// server (release_server.py) serving a folder over HTTPS.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/child_process.hpp"

namespace tolmi::testing {

[[nodiscard]] std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, std::string_view bytes);
[[nodiscard]] std::string base64(std::string_view bytes);

// A minisign key pair without a password, made with `minisign -G -W`.
struct SigningKey {
  // Nothing, with the reason in `why`, when minisign failed.
  static std::optional<SigningKey> make(const std::filesystem::path& folder, std::string* why);

  // The public key file in base64, as the program's settings hold it.
  [[nodiscard]] std::string pubkey_base64() const;
  // The signature file's text made by `minisign -S` (prehashed, or -l for the legacy form);
  // empty when minisign failed.
  [[nodiscard]] std::string sign(const std::filesystem::path& file,
                                 const std::string& trusted_comment, bool legacy = false) const;

  std::filesystem::path public_file;
  std::filesystem::path secret_file;
};

// Every file below a folder by relative path, as "mode:bytes", to compare an install with.
[[nodiscard]] std::map<std::string, std::string> snapshot(const std::filesystem::path& folder);

// A gzip-compressed tar of the named paths below folder, made by tar with any further options
// given; empty when tar failed.
[[nodiscard]] std::string pack(const std::filesystem::path& folder,
                               const std::vector<std::string>& paths,
                               const std::vector<std::string>& options = {});

// The loopback release server with listeners "good" (a certificate from the test authority,
// for 127.0.0.1), "self_signed", "unknown_ca" (from another authority), "wrong_host" (from the
// test authority, for another name) and "plain" (http).
class ReleaseServer {
 public:
  explicit ReleaseServer(const std::filesystem::path& folder);
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  [[nodiscard]] bool ok() const { return ports_.size() == 5; }
  [[nodiscard]] const std::string& why() const { return why_; }

  // "https://127.0.0.1:PORT/path" of a listener ("http://" for "plain").
  [[nodiscard]] std::string address(const std::string& listener, std::string_view path) const;
  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] std::filesystem::path ca_file() const { return folder_ / "ca.crt"; }
  // The request lines the server has answered so far, each as "listener METHOD PATH VERSION".
  [[nodiscard]] std::vector<std::string> requests() const;

 private:
  bool make_certificates();

  std::filesystem::path folder_;
  std::filesystem::path root_;
  std::string why_;
  std::map<std::string, int> ports_;
  e2e::ChildProcess server_;
};

}  // namespace tolmi::testing
