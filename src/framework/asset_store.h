#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "framework/embedded_assets.h"

namespace nimra::fw {

// The asset served at `path` (leading slash, no query or fragment), or nullptr.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path);

// Decompresses one asset. The size must come out exactly as recorded.
Result<std::string> unpack_asset(const EmbeddedAsset& asset);

// What the app:// scheme answers for one request: the unpacked asset with its MIME type, or
// 404 for any other host or path (500 when an asset does not unpack).
struct AssetResponse {
  int status = 200;
  std::string mime;
  std::string body;
};
AssetResponse resolve_asset_request(std::span<const EmbeddedAsset> table, std::string_view host, std::string_view path);

}  // namespace nimra::fw
