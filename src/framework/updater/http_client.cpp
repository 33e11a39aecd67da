/*
 * Fetches an https URL with libcurl and streams the body into the caller's sink, blocking until
 * the transfer ends. CurlClient::get() sets up a fresh handle and a Transfer on its stack; curl
 * calls on_write and on_progress with that Transfer while easy_perform runs. A callback that stops
 * the transfer leaves its reason in Transfer::failure, which describe() prefers to curl's own
 * code. The CA bundle is built once per client and only read afterwards.
 */
#include "framework/updater/http_client.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "framework/updater/libraries.h"
#include "framework/updater/manifest.h"

namespace nimra::updater {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
// A transfer that moves less than one byte a second for a minute has stalled.
constexpr long kLowSpeedBytes = 1;
constexpr long kLowSpeedSeconds = 60;
constexpr long kMaxRedirects = 5;

// Carries the function table because cleanup goes through the loaded library, which must therefore
// outlive the handle.
struct EasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* h) const { curl->easy_cleanup(h); }
};

struct Transfer {
  const CurlLibrary* curl = nullptr;
  CURL* easy = nullptr;
  HttpSink* sink = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  uint64_t max_bytes = 0;
  // Never exceeds max_bytes: on_write checks before it adds.
  uint64_t received = 0;
  bool started = false;
  std::string failure;  // why our own callback stopped the transfer
};

// Curl reports -1 when the server announced no length, which becomes nullopt here.
std::optional<uint64_t> content_length(const Transfer& t) {
  curl_off_t length = -1;
  if (t.curl->easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<uint64_t>(length);
}

// Checks the status and opens the sink once, before the first chunk. CURLOPT_FAILONERROR only
// stops statuses from 400 up, so a 204 or 206 gets as far as this and is refused here.
bool start_body(Transfer& t) {
  if (t.started) return true;
  t.started = true;
  long status = 0;
  t.curl->easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    t.failure = fmt::format("the server answered HTTP {}", status);
    return false;
  }
  if (!t.sink->start(content_length(t))) {
    t.failure = "the download was refused";
    return false;
  }
  return true;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (!start_body(t)) return 0;
  // Subtracting keeps the sum from overflowing. With a limit of 100 and 90 received, a chunk of 10
  // passes and one of 11 is refused.
  if (bytes > t.max_bytes - t.received) {
    t.failure = fmt::format("the file is larger than {} bytes", t.max_bytes);
    // Any count other than the one offered makes curl abort the transfer with a write error.
    return 0;
  }
  t.received += bytes;
  if (!t.sink->chunk({data, bytes})) {
    if (t.failure.empty()) t.failure = "the download was refused";
    return 0;
  }
  return bytes;
}

// Curl calls this even while no data arrives, so a cancel also ends a stalled transfer; a nonzero
// result aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancel->load()) {
    t.failure = "it was cancelled";
    return 1;
  }
  return 0;
}

class CurlClient : public HttpClient {
 public:
  // The library is loaded with the first request, not here: the client is made as the shell
  // starts.
  explicit CurlClient(const CurlSettings& settings)
      : user_agent_(settings.user_agent), extra_ca_file_(settings.extra_ca_file) {}

  Result<void> get(const HttpRequest& request, HttpSink& sink, const std::atomic<bool>& cancel) override {
    if (!is_https_url(request.url)) return error("the address is not https");
    auto library = curl_library();
    if (!library) return error(library.error());
    const CurlLibrary& curl = **library;
    // Concurrent first requests wait here until the bundle is complete.
    std::call_once(ca_bundle_once_, [&] {
      if (extra_ca_file_) load_ca_bundle(curl, *extra_ca_file_);
    });
    std::unique_ptr<CURL, EasyDeleter> easy(curl.easy_init(), EasyDeleter{&curl});
    if (!easy) return error("the network library could not start");
    CURL* h = easy.get();
    Transfer t;
    t.curl = &curl;
    t.easy = h;
    t.sink = &sink;
    t.cancel = &cancel;
    t.max_bytes = request.max_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {0};

    curl.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect to plain http fails with CURLE_UNSUPPORTED_PROTOCOL, which describe() puts into
    // words.
    curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // This sets the lowest version accepted; TLS 1.3 can still be negotiated.
    curl.easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!ca_bundle_.empty()) {
      // Curl keeps a pointer to these bytes instead of copying them, so ca_bundle_ must not change
      // while a request runs.
      curl_blob blob{ca_bundle_.data(), ca_bundle_.size(), CURL_BLOB_NOCOPY};
      curl.easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    // Keeps curl from using signals for its timeouts, which would disturb other threads.
    curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytes);
    curl.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    // With zero or less there is no overall limit, and only the connect and low-speed limits
    // apply.
    if (request.total_timeout_seconds > 0) curl.easy_setopt(h, CURLOPT_TIMEOUT, request.total_timeout_seconds);
    // Refuses an announced length that is too large before any body arrives; on_write covers
    // servers that announce none. Curl takes 0 as unlimited, but on_write then still refuses the
    // first byte.
    curl.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
    curl.easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
    curl.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl.easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Without this curl never calls on_progress, and cancelling would have no effect.
    curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl.easy_setopt(h, CURLOPT_XFERINFODATA, &t);

    const CURLcode code = curl.easy_perform(h);
    if (code != CURLE_OK) return error(describe(code, t, error_buffer, request));
    // An empty body never reaches the write callback.
    if (!start_body(t)) return error(t.failure);
    return {};
  }

 private:
  // Our own reason comes first, since curl would only report a write error or an abort. The handle
  // must still be alive, because the status is read from it.
  static std::string describe(CURLcode code, const Transfer& t, const char* buffer, const HttpRequest& request) {
    if (!t.failure.empty()) return t.failure;
    switch (code) {
      case CURLE_UNSUPPORTED_PROTOCOL:
        // The first address was checked before the transfer, so this is where a redirect led.
        return "the server redirected to an address that is not https";
      case CURLE_HTTP_RETURNED_ERROR: {
        long status = 0;
        t.curl->easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        return fmt::format("the server answered HTTP {}", status);
      }
      case CURLE_FILESIZE_EXCEEDED:
        return fmt::format("the file is larger than {} bytes", request.max_bytes);
      case CURLE_TOO_MANY_REDIRECTS:
        return "the server redirected too many times";
      case CURLE_PEER_FAILED_VERIFICATION:
        return fmt::format("the server's certificate could not be verified ({})", buffer[0] ? buffer : "untrusted");
      default:
        return buffer[0] ? std::string(buffer) : std::string(t.curl->easy_strerror(code));
    }
  }

  // A CA blob replaces curl's default file, so the system's authorities have to be copied into it.
  // A file that can't be read adds nothing; if both come out empty, get() sets no blob and curl's
  // default stays in force.
  void load_ca_bundle(const CurlLibrary& curl, const std::string& extra_file) {
    // The system's authorities first, then the extra ones: adding, not replacing.
    std::string bundle;
    std::unique_ptr<CURL, EasyDeleter> probe(curl.easy_init(), EasyDeleter{&curl});
    char* system_path = nullptr;
    if (probe && curl.easy_getinfo(probe.get(), CURLINFO_CAINFO, &system_path) == CURLE_OK && system_path) {
      std::ifstream in(system_path, std::ios::binary);
      bundle.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      // Keeps the last line of the system file from running into the first line of the extra one.
      if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
    }
    std::ifstream extra(extra_file, std::ios::binary);
    bundle.append(std::istreambuf_iterator<char>(extra), std::istreambuf_iterator<char>());
    ca_bundle_ = std::move(bundle);
  }

  std::string user_agent_;
  std::optional<std::string> extra_ca_file_;
  // Makes extra_ca_file_ be read once per client, so later changes to that file need a new client.
  std::once_flag ca_bundle_once_;
  std::string ca_bundle_;  // empty: curl's own default, the system's authorities
};

}  // namespace

std::shared_ptr<HttpClient> make_curl_client(const CurlSettings& settings) {
  return std::make_shared<CurlClient>(settings);
}

}  // namespace nimra::updater
