/*
 * Finds an embedded asset by path, unpacks it with Brotli, and turns the outcome of both steps
 * into an answer with a status, so the caller has no error to handle.
 */
#include "framework/asset_store.h"

#include <brotli/decode.h>

#include <algorithm>

namespace nimra::fw {

// A binary search, so the table must be sorted by path in byte order. For a missing path
// lower_bound stops at the next larger entry or the end, hence both tests.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view path) {
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> unpack_asset(const EmbeddedAsset& asset) {
  std::string out(asset.unpacked_size, '\0');
  // Goes in as the room available and comes out as the bytes written. Data that needs more room
  // fails in the decoder; data that comes out shorter is caught by the size comparison.
  size_t out_size = out.size();
  auto status = BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &out_size,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.unpacked_size) {
    return error("corrupt embedded asset " + std::string(asset.path));
  }
  return out;
}

AssetResponse resolve_asset_request(std::span<const EmbeddedAsset> table, std::string_view host,
                                    std::string_view path) {
  const EmbeddedAsset* asset = host == "localhost" ? find_asset(table, path) : nullptr;
  if (asset == nullptr) return {404, "text/plain; charset=utf-8", "not found"};
  auto body = unpack_asset(*asset);
  if (!body) return {500, "text/plain; charset=utf-8", body.error()};
  return {200, std::string(asset->mime), std::move(*body)};
}

}  // namespace nimra::fw
