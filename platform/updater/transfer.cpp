/*
 * Fetches an https address with libcurl and streams the body to a caller's Receiver, within limits
 * on size, time and redirects. https_get checks the address, configures a curl handle and runs it.
 * curl calls on_body for each chunk and on_progress periodically, and both reach one TransferState
 * through their user pointer. The first chunk, or the end of an empty answer, runs start_body,
 * which checks the status code and the announced length and then tells the receiver. When a
 * callback stops the transfer it records why, and https_get reports that reason ahead of curl's
 * own code.
 */
#include "updater/transfer.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "updater/manifest.hpp"

namespace tolmi::updater {

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

// Lives on https_get's stack while curl_easy_perform runs; its pointers refer to the caller's
// arguments and the handle.
struct TransferState {
  const TransferLimits* limits = nullptr;
  const Receiver* receiver = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  CURL* easy = nullptr;
  std::uint64_t received = 0;
  bool started = false;
  std::optional<Error> failure;  // why a callback ended the transfer
};

// Runs at the first body chunk, once curl has the response code and headers. A length of -1 means
// none was announced, leaving only the received count to enforce the limit.
Status start_body(TransferState& state) {
  state.started = true;
  long code = 0;
  curl_easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 299) {
    return make_error("the server answered with status " + std::to_string(code));
  }
  curl_off_t length = -1;
  curl_easy_getinfo(state.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  std::optional<std::uint64_t> announced;
  if (length >= 0) announced = static_cast<std::uint64_t>(length);
  if (announced && *announced > state.limits->max_bytes) {
    return make_error("the answer is larger than the limit of " +
                      std::to_string(state.limits->max_bytes) + " bytes");
  }
  return state.receiver->started ? state.receiver->started(announced) : Status{};
}

// Returning anything but the chunk size makes curl stop; failure keeps the real reason.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<TransferState*>(user);
  const std::size_t bytes = size * count;
  try {
    if (!state.started) {
      if (auto status = start_body(state); !status) {
        state.failure = status.error();
        return 0;
      }
    }
    // The count spans chunks, so with a limit of 100 an unannounced body is cut off at the chunk
    // that takes it past 100.
    state.received += bytes;
    if (state.received > state.limits->max_bytes) {
      state.failure = make_error("the answer is larger than the limit of " +
                                 std::to_string(state.limits->max_bytes) + " bytes");
      return 0;
    }
    if (state.receiver->received) {
      auto status =
          state.receiver->received(std::span(reinterpret_cast<const std::uint8_t*>(data), bytes));
      if (!status) {
        state.failure = status.error();
        return 0;
      }
    }
  } catch (const std::exception& e) {
    // Exceptions must not travel through curl's C code, so they become a recorded failure.
    state.failure = make_error(e.what());
    return 0;
  }
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& state = *static_cast<TransferState*>(user);
  // Returning nonzero aborts the transfer as CURLE_ABORTED_BY_CALLBACK; a null cancel never
  // cancels.
  return state.cancel && state.cancel->load() ? 1 : 0;
}

std::string describe(CURLcode code, const char* detail) {
  // curl's error buffer stays empty when it wrote no message; curl's generic text for the code is
  // used then.
  const std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(code);
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return "the server's certificate is refused (" + text + ")";
    case CURLE_UNSUPPORTED_PROTOCOL:
      // Only the first address is checked before the transfer; this is a redirect.
      return "a redirect to an address that is not https is refused (" + text + ")";
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out (" + text + ")";
    case CURLE_PARTIAL_FILE:
      return "the connection ended before the whole answer arrived (" + text + ")";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_ABORTED_BY_CALLBACK:
      return "cancelled";
    default:
      return text;
  }
}

void start_curl() {
  static std::once_flag once;
  // curl_global_init must run before handles are made; call_once makes concurrent first callers
  // wait for the one initialisation.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Status https_get(const std::string& address, const TransferLimits& limits,
                 const Transport& transport, const Receiver& receiver,
                 const std::atomic<bool>* cancel) {
  const auto fail = [&](const std::string& why) {
    return make_error("cannot fetch " + address + ": " + why);
  };
  if (auto https = check_https_address(address); !https) return https.error();
  start_curl();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("the transfer library did not start");

  TransferState state;
  state.limits = &limits;
  state.receiver = &receiver;
  state.cancel = cancel;
  state.easy = easy.get();
  // Must outlive curl_easy_perform, which writes its message here.
  char detail[CURL_ERROR_SIZE] = {};
  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, address.c_str());
  // The first request and every redirect are limited to https, with at most five redirects.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (transport.ca_file) {
    curl_easy_setopt(e, CURLOPT_CAINFO, transport.ca_file->c_str());
    // With a CA file, the CA directory is cleared so that only that file's certificates are used.
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(e, CURLOPT_USERAGENT, transport.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  // A transfer slower than one byte per second for stall_timeout seconds is abandoned.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall_timeout.count()));
  // Lets curl refuse early when the announced length is over the limit; that ends as
  // CURLE_FILESIZE_EXCEEDED below.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);

  const CURLcode code = curl_easy_perform(e);
  // A callback's reason comes first, since curl's code then only says the transfer stopped.
  if (state.failure) return fail(state.failure->message);
  if (code == CURLE_FILESIZE_EXCEEDED) {
    return fail("the answer is larger than the limit of " + std::to_string(limits.max_bytes) +
                " bytes");
  }
  if (code != CURLE_OK) return fail(describe(code, detail));
  if (!state.started) {
    // An empty body: nothing was written, so the answer is looked at here.
    if (auto status = start_body(state); !status) return fail(status.error().message);
  }
  return {};
}

Result<std::string> https_get_text(const std::string& address, const TransferLimits& limits,
                                   const Transport& transport, const std::atomic<bool>* cancel) {
  std::string text;
  Receiver receiver;
  receiver.received = [&text](std::span<const std::uint8_t> piece) {
    // The whole body is held in memory, bounded by limits.max_bytes.
    text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return Status{};
  };
  if (auto status = https_get(address, limits, transport, receiver, cancel); !status) {
    return status.error();
  }
  return text;
}

}  // namespace tolmi::updater
