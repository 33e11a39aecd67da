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

}  // namespace nimra::fw
