/*
 * Turns the updater's plugin settings into an endpoint and a key, and runs the two steps of an
 * update. check_for_update fetches and reads the manifest. download_update fetches the package the
 * manifest names and verifies its signature. Both steps go through the transfer layer with the
 * settings' transport and their own limits, so a caller checks first and then passes the returned
 * Release to the download.
 */
#include "updater/updater.hpp"

namespace tolmi::updater {

Result<EndpointAndKey> read_plugin_settings(const nlohmann::json& settings) {
  if (!settings.is_object()) return make_error("the updater's settings are not an object");
  const auto endpoints = settings.find("endpoints");
  // Exactly one endpoint is accepted: an empty array or a second entry is refused, not ignored.
  if (endpoints == settings.end() || !endpoints->is_array() || endpoints->size() != 1 ||
      !endpoints->front().is_string()) {
    return make_error("the updater's settings hold no single endpoint");
  }
  const auto pubkey = settings.find("pubkey");
  if (pubkey == settings.end() || !pubkey->is_string()) {
    return make_error("the updater's settings hold no public key");
  }
  auto key = read_public_key(pubkey->get<std::string>());
  if (!key) return make_error("the updater's public key cannot be read: " + key.error().message);
  return EndpointAndKey{endpoints->front().get<std::string>(), key.value()};
}

Result<std::optional<Release>> check_for_update(const UpdaterSettings& settings,
                                                const std::atomic<bool>* cancel) {
  auto text = https_get_text(settings.endpoint, settings.manifest, settings.transport, cancel);
  if (!text) return text.error();
  auto release = read_manifest(*text, settings.platform);
  if (!release) return release.error();
  // A release that is not newer than the running version gives an empty optional, not an error.
  if (!is_update(release->version, settings.running)) return std::optional<Release>();
  return std::optional<Release>(std::move(release.value()));
}

Result<VerifiedPackage> download_update(const UpdaterSettings& settings, const Release& release,
                                        const DownloadEvents& events,
                                        const std::atomic<bool>* cancel) {
  auto bytes = PackageBytes::create();
  if (!bytes) return bytes.error();
  std::uint64_t unreported = 0;
  Receiver receiver;
  receiver.started = [&](std::optional<std::uint64_t> length) {
    if (events.started) events.started(length);
    return Status{};
  };
  receiver.received = [&](std::span<const std::uint8_t> piece) {
    if (auto status = bytes->append(piece); !status) return status;
    unreported += piece.size();
    // Pieces are batched: with 16 KiB pieces, unreported reaches 65536 after the fourth piece, and
    // one chunk of 65536 is reported.
    if (unreported >= progress_step && events.chunk) {
      events.chunk(unreported);
      unreported = 0;
    }
    return Status{};
  };
  if (auto status = https_get(release.url, settings.package, settings.transport, receiver, cancel);
      !status) {
    return status.error();
  }
  // The remainder below progress_step is reported before finished, and a failed transfer returns
  // before either is sent.
  if (unreported > 0 && events.chunk) events.chunk(unreported);
  if (events.finished) events.finished();
  // Verification starts only once the whole body is held.
  auto verified = verify_package(std::move(bytes.value()), settings.key, release.signature);
  if (!verified) return make_error("the update package is refused: " + verified.error().message);
  return verified;
}

}  // namespace tolmi::updater
