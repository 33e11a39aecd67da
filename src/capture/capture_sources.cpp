#include "capture/capture_sources.h"

#include <unistd.h>

#include "capture/x11_screen.h"
#include "capture/x11_windows.h"

namespace nimra::capture {

CaptureSources make_x11_capture_sources() {
  auto screen = std::make_shared<X11ScreenSource>();
  // A display that cannot be opened now is tried again at each use, whose error then says why.
  (void)screen->connection();
  return {screen, std::make_shared<X11WindowSource>(screen, ::getpid())};
}

}  // namespace nimra::capture
