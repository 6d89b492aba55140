/*
 * Provides the file, encoding, snapshot, tar and minisign helpers the updater tests use, and the
 * release server. Every external tool runs through run_tool, which turns a nonzero exit into a
 * message carrying the tool's error output. Constructing a ReleaseServer works in a fixed order:
 * it makes the certificates with openssl, starts a Python script serving root_ on one plain HTTP
 * listener and four TLS listeners, then waits for the ports file the script writes. why_ holds the
 * first failure. address and requests are meaningful only after that start succeeded.
 */
#include "support/release_fixture.hpp"

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "support/process.hpp"

namespace tolmi::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int tool_seconds = 60;

// Runs a tool to its end; its error output when it failed.
std::optional<std::string> run_tool(const std::vector<std::string>& args) {
  // The tool path serves as both program and args[0]; each tool gets 60 seconds, and status -1 in
  // the message means killed or never started.
  const auto result = run_process(args.front(), args, {}, tool_seconds);
  if (result.exit_status == 0) return std::nullopt;
  return args.front() + " failed (" + std::to_string(result.exit_status) + "): " + result.err;
}

}  // namespace

std::string read_bytes(const fs::path& file) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_bytes(const fs::path& file, std::string_view bytes) {
  // The file is created or truncated, and it is closed when the temporary stream ends.
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t i = 0;
  // Each full group of three bytes becomes four characters: 24 bits cut into 6-bit indexes from
  // the top.
  for (; i + 2 < bytes.size(); i += 3) {
    const auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(n >> shift) & 63];
  }
  // One or two leftover bytes give two or three characters plus padding; "M" gives TQ== and "Ma"
  // gives TWE=.
  if (i < bytes.size()) {
    auto n = static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size())
      n |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    text += alphabet[(n >> 18) & 63];
    text += alphabet[(n >> 12) & 63];
    text += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::optional<SigningKey> SigningKey::make(const fs::path& folder, std::string* why) {
  fs::create_directories(folder);
  SigningKey key{folder / "minisign.pub", folder / "minisign.key"};
  // -W leaves the secret key without a password, so signing needs no input; on failure, why
  // receives the tool's message.
  if (auto failed = run_tool({"/usr/bin/minisign", "-G", "-W", "-p", key.public_file.string(), "-s",
                              key.secret_file.string()})) {
    if (why) *why = *failed;
    return std::nullopt;
  }
  return key;
}

std::string SigningKey::pubkey_base64() const { return base64(read_bytes(public_file)); }

std::string SigningKey::sign(const fs::path& file, const std::string& trusted_comment,
                             bool legacy) const {
  // minisign writes the signature beside the file as file.minisig, and this function returns that
  // file's text.
  const auto signature = file.string() + ".minisig";
  std::vector<std::string> args{
      "/usr/bin/minisign", "-S", "-s",           secret_file.string(), "-m", file.string(), "-x",
      signature,           "-t", trusted_comment};
  if (legacy) args.push_back("-l");
  // An empty string means signing failed.
  if (run_tool(args)) return {};
  return read_bytes(signature);
}

// Each path relative to folder maps to its octal mode, a colon and its bytes, or "folder" for a
// directory; a 0755 file holding "old program" and a newline gives 755:old program plus that
// newline. Links record only their target and are not followed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code error;
  // The error_code forms never throw, so a missing folder gives an empty map.
  for (auto it = fs::recursive_directory_iterator(folder, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    const auto relative = fs::relative(it->path(), folder).string();
    const auto status = it->symlink_status();
    std::ostringstream mode;
    mode << std::oct << static_cast<unsigned>(status.permissions()) << ':';
    if (fs::is_symlink(status)) {
      files[relative] = "link:" + fs::read_symlink(it->path()).string();
    } else if (fs::is_directory(status)) {
      files[relative] = mode.str() + "folder";
    } else {
      files[relative] = mode.str() + read_bytes(it->path());
    }
  }
  return files;
}

std::string pack(const fs::path& folder, const std::vector<std::string>& paths,
                 const std::vector<std::string>& options) {
  // The archive lands beside the folder: /x/release gives /x/release.tar.gz.
  const auto out = folder.parent_path() / (folder.filename().string() + ".tar.gz");
  // -C makes the entries relative to folder, such as bin/tolmi; options come before the paths.
  std::vector<std::string> args{"/usr/bin/tar", "-czf", out.string(), "-C", folder.string()};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), paths.begin(), paths.end());
  if (run_tool(args)) return {};
  return read_bytes(out);
}

ReleaseServer::ReleaseServer(const fs::path& folder) : folder_(folder), root_(folder / "www") {
  fs::create_directories(root_);
  // Without certificates no server starts, and why_ already holds the openssl message.
  if (!make_certificates()) return;
  const auto ports_file = folder_ / "ports.json";
  std::vector<std::string> args{"/usr/bin/python3",
                                TOLMI_RELEASE_SERVER,
                                "--root",
                                root_.string(),
                                "--ports",
                                ports_file.string(),
                                "--log",
                                (folder_ / "requests.log").string(),
                                "--plain",
                                "plain"};
  // Each TLS listener is named after the certificate and key pair it serves, the same names
  // address accepts.
  for (const std::string name : {"good", "self_signed", "unknown_ca", "wrong_host"}) {
    args.insert(args.end(), {"--tls", name, (folder_ / (name + ".crt")).string(),
                             (folder_ / (name + ".key")).string()});
  }
  e2e::ChildProcess::Options options;
  options.output_path = (folder_ / "server.log").string();
  server_ = e2e::ChildProcess(args.front(), args, options);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The loop waits until the ports file exists, the child has exited, or 60 seconds pass.
  while (!fs::exists(ports_file) && server_.running() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  if (!fs::exists(ports_file)) {
    why_ = "the release server did not start: " + read_bytes(folder_ / "server.log");
    return;
  }
  // Parsing runs without exceptions: invalid text gives a discarded value that is not an object,
  // which leaves ports_ empty.
  const auto ports = nlohmann::json::parse(read_bytes(ports_file), nullptr, false);
  if (ports.is_object()) {
    for (const auto& [name, port] : ports.items()) ports_[name] = port.get<int>();
  }
  if (!ok()) why_ = "the release server gave no ports";
}

bool ReleaseServer::make_certificates() {
  const auto at = [&](const std::string& name) { return (folder_ / name).string(); };
  const std::vector<std::string> ec_key{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                        "-nodes"};
  const auto make_authority = [&](const std::string& name, const std::string& subject) {
    std::vector<std::string> args{"/usr/bin/openssl", "req", "-x509"};
    args.insert(args.end(), ec_key.begin(), ec_key.end());
    args.insert(args.end(), {"-keyout", at(name + ".key"), "-out", at(name + ".crt"), "-days", "3",
                             "-subj", subject, "-addext", "basicConstraints=critical,CA:TRUE",
                             "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    return run_tool(args);
  };
  const auto make_server = [&](const std::string& name, const std::string& authority,
                               const std::string& alt_name) -> std::optional<std::string> {
    std::vector<std::string> request{"/usr/bin/openssl", "req"};
    request.insert(request.end(), ec_key.begin(), ec_key.end());
    request.insert(request.end(), {"-keyout", at(name + ".key"), "-out", at(name + ".csr"), "-subj",
                                   "/CN=" + name});
    if (auto failed = run_tool(request)) return failed;
    std::ofstream(at(name + ".ext"))
        << "subjectAltName=" << alt_name
        << "\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=serverAuth\n";
    // A random serial keeps certificates from separate runs distinct.
    std::random_device random;
    return run_tool({"/usr/bin/openssl", "x509", "-req", "-in", at(name + ".csr"), "-CA",
                     at(authority + ".crt"), "-CAkey", at(authority + ".key"), "-set_serial",
                     std::to_string(random()), "-out", at(name + ".crt"), "-days", "3", "-extfile",
                     at(name + ".ext")});
  };
  std::optional<std::string> failed = make_authority("ca", "/CN=Tolmi Test Authority");
  if (!failed) failed = make_authority("other_ca", "/CN=Another Authority");
  if (!failed) failed = make_server("good", "ca", "IP:127.0.0.1");
  if (!failed) failed = make_server("unknown_ca", "other_ca", "IP:127.0.0.1");
  if (!failed) failed = make_server("wrong_host", "ca", "DNS:wrong.example");
  if (!failed) {
    std::vector<std::string> args{"/usr/bin/openssl", "req", "-x509"};
    args.insert(args.end(), ec_key.begin(), ec_key.end());
    args.insert(args.end(),
                {"-keyout", at("self_signed.key"), "-out", at("self_signed.crt"), "-days", "3",
                 "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    failed = run_tool(args);
  }
  if (failed) why_ = *failed;
  return !failed;
}

std::string ReleaseServer::address(const std::string& listener, std::string_view path) const {
  const auto found = ports_.find(listener);
  // An unknown listener gives port 1 instead of an error.
  const int port = found == ports_.end() ? 1 : found->second;
  return std::string(listener == "plain" ? "http" : "https") +
         "://127.0.0.1:" + std::to_string(port) + std::string(path);
}

std::vector<std::string> ReleaseServer::requests() const {
  // One entry per line of the server's request log, in the order written.
  std::istringstream lines(read_bytes(folder_ / "requests.log"));
  std::vector<std::string> requests;
  for (std::string line; std::getline(lines, line);) requests.push_back(line);
  return requests;
}

}  // namespace tolmi::testing
