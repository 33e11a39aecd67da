#pragma once

// The app:// URI scheme: the compiled-in web application at app://localhost/, unpacked, with
// its MIME type and the content-security policy as a response header.

#include <webkit2/webkit2.h>

#include <map>
#include <span>
#include <string>
#include <utility>

#include "framework/embedded_assets.h"

namespace nimra::fw {

struct SchemeSource {
  std::span<const EmbeddedAsset> assets;
  std::string content_security_policy;
  // Pages that only the test variant serves (path -> MIME type and body); empty otherwise.
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> test_pages;
};

// Registers the scheme on `context`, serving `source` (which outlives it).
void register_app_scheme(WebKitWebContext* context, const SchemeSource& source);

}  // namespace nimra::fw
