#pragma once

// How the web processes paint: through the GPU when the machine has one, on the CPU when it
// has none.

#include <filesystem>

namespace nimra::fw {

// Whether `dri` (normally /dev/dri) holds a render node this process may open: a GPU that
// GL can draw with. Without one, GL is Mesa's software rasteriser.
bool has_render_node(const std::filesystem::path& dri);

// Without a GPU, the web processes paint on the CPU, unless the user's environment already
// says how they paint. Called before the first web process starts.
void choose_page_painting();

}  // namespace nimra::fw
