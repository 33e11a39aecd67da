#pragma once

// The web application compiled into the executable: one entry per built file, stored
// brotli-compressed. The table is generated at build time (tools/embed_assets.cpp) and sorted
// by path.

#include <cstddef>
#include <span>
#include <string_view>

namespace nimra::fw {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-<hash>.js", ...
  std::string_view mime;
  std::span<const unsigned char> stored;  // brotli stream
  size_t unpacked_size;
};

// Defined by the generated source that the executable links.
std::span<const EmbeddedAsset> embedded_assets();

}  // namespace nimra::fw
