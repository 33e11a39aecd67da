#pragma once

// HTTPS downloads for the updater. Only https is spoken, redirects are followed only to https,
// certificates and host names are always verified, and every body has a size bound.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"

namespace nimra::updater {

// Receives one response body. Either call may answer false to abort the transfer.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  // Once, before the first chunk (also for an empty body); the length when the server gave one.
  virtual bool start(std::optional<uint64_t> content_length) = 0;
  virtual bool chunk(std::span<const char> data) = 0;
};

struct HttpRequest {
  std::string url;
  uint64_t max_bytes = 0;
  // 0: no limit on the whole transfer (a large package on a slow line); stalls end it anyway.
  long total_timeout_seconds = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // A GET that succeeds only with status 200 and a body within the bound. The error is the
  // cause in plain words ("the server answered HTTP 404"). `cancel` ends it early.
  virtual Result<void> get(const HttpRequest& request, HttpSink& sink, const std::atomic<bool>& cancel) = 0;
};

struct CurlSettings {
  std::string user_agent;
  // A PEM file of extra trusted authorities, added to the system's. Only test builds set it.
  std::optional<std::string> extra_ca_file;
};

std::shared_ptr<HttpClient> make_curl_client(const CurlSettings& settings);

// Reads a whole body into memory.
class StringSink : public HttpSink {
 public:
  bool start(std::optional<uint64_t>) override { return true; }
  bool chunk(std::span<const char> data) override {
    text.append(data.data(), data.size());
    return true;
  }
  std::string text;
};

}  // namespace nimra::updater
