#pragma once

// The active-window capture: the window the user was last working in, in another program than
// this one, pictured and described; else the screen, with our own dot, panel and overlay moved
// out of the way. The result is always a SelectionPayload; failures travel inside it.

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "capture/png_encoder.h"
#include "capture/records.h"
#include "capture/screen_source.h"
#include "capture/window_source.h"
#include "framework/app.h"

namespace nimra::capture {

// Title not blank (Unicode white space trimmed), not minimised, frame at least 64 x 64.
// A reading that fails makes the window not capturable.
bool is_capturable_window(DesktopWindow& window);

// First pass: the foreground window (asked again for each entry) when it is another
// program's and capturable; second pass: the first capturable window of another program.
// nullptr when neither finds one.
std::shared_ptr<DesktopWindow> choose_active_window(const std::vector<std::shared_ptr<DesktopWindow>>& list,
                                                    WindowSource& source, int64_t own_process_id);

// What the capture works with; the plain overload takes it from the application's managed
// state (WindowSource and ScreenSource), this process's id and a real pause.
struct ActiveWindowCapture {
  WindowSource* windows = nullptr;
  ScreenSource* screen = nullptr;
  int64_t own_process_id = 0;
  std::function<void(std::chrono::milliseconds)> pause;
  PngOptions png;
};

// Blocks for the capture; never call it on the main thread (it waits on it to hide and show
// windows). Never fails: errors are in the payload's `error`.
SelectionPayload capture_active_window_blocking(fw::AppHandle& app);
SelectionPayload capture_active_window_blocking(fw::AppHandle& app, const ActiveWindowCapture& with);

// The capture_active_window command: runs the capture on the capture's blocking pool and
// answers `responder` exactly once, with the payload's compact JSON, or with "could not capture
// the active window: {}" when the task itself fails or never runs.
void capture_active_window_command(fw::AppHandle& app, std::shared_ptr<fw::Responder> responder);

// The labels of our own windows that the screen fallback hides, in order.
inline constexpr const char* kWindowsOutOfThePicture[] = {"dot", "panel", "overlay"};

}  // namespace nimra::capture
