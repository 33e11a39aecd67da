#include "framework/painting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace nimra::fw {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("renderD", 0) != 0) continue;
    const int fd = ::open(it->path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

void choose_page_painting() {
  // The web engine paints composited pages through GL by default. With no GPU, GL is the
  // software rasteriser, which compiles each shader the painter needs on the CPU the first
  // time a page paints with it: the panel's first look after start stayed blank or black for
  // about half a second after it was mapped (2 to 2.5 s before Mesa's shader cache is warm).
  // The engine's own CPU painter has no such start.
  constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
  if (std::getenv(kCpuPainting) != nullptr) return;  // the user's choice stands
  if (has_render_node("/dev/dri")) return;
  ::setenv(kCpuPainting, "1", 0);  // before any thread that reads the environment
}

}  // namespace nimra::fw
