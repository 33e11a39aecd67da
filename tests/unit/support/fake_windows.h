#pragma once

// A WindowSource of fake windows for the unit tests: each reading is a value or, when unset,
// a failure, and the source answers a scripted foreground window.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/window_source.h"

namespace nimra::testing {

class FakeDesktopWindow : public capture::DesktopWindow {
 public:
  uint64_t window_id = 0;
  std::optional<std::string> title_value = "Untitled";
  std::optional<capture::WindowFrame> frame_value = capture::WindowFrame{100, 100, 640, 480};
  std::optional<int64_t> pid_value = 4242;
  std::optional<bool> minimized_value = false;
  std::optional<std::string> name_value = "Editor";
  // The picture; when unset, picture() fails with picture_error.
  std::optional<capture::RgbaImage> picture_value;
  std::string picture_error = "the window went away";

  uint64_t id() const override { return window_id; }
  Result<std::string> title() override { return read(title_value); }
  Result<capture::WindowFrame> frame() override { return read(frame_value); }
  Result<int64_t> process_id() override { return read(pid_value); }
  Result<bool> minimized() override { return read(minimized_value); }
  Result<std::string> application_name() override { return read(name_value); }
  Result<capture::RgbaImage> picture() override {
    if (!picture_value) return error(picture_error);
    return *picture_value;
  }

  // A solid picture of the frame's size.
  void paint(uint8_t r, uint8_t g, uint8_t b) {
    const auto f = frame_value.value_or(capture::WindowFrame{0, 0, 1, 1});
    capture::RgbaImage img{static_cast<uint32_t>(f.width), static_cast<uint32_t>(f.height), {}};
    for (int i = 0; i < f.width * f.height; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, 255});
    picture_value = std::move(img);
  }

 private:
  template <typename T>
  static Result<T> read(const std::optional<T>& v) {
    if (!v) return error("reading failed");
    return *v;
  }
};

class FakeWindowSource : public capture::WindowSource {
 public:
  std::vector<std::shared_ptr<FakeDesktopWindow>> list;
  std::optional<std::string> list_error;
  uint64_t foreground = 0;
  // When set, called for each foreground question instead (with the number of the question).
  std::function<uint64_t(int)> foreground_script;
  std::atomic<int> foreground_questions{0};
  std::function<void()> on_list;  // runs before windows() answers (to make it throw, say)

  std::shared_ptr<FakeDesktopWindow> add(uint64_t id, std::string title, int64_t pid = 4242) {
    auto w = std::make_shared<FakeDesktopWindow>();
    w->window_id = id;
    w->title_value = std::move(title);
    w->pid_value = pid;
    list.push_back(w);
    return w;
  }

  Result<std::vector<std::shared_ptr<capture::DesktopWindow>>> windows() override {
    if (on_list) on_list();
    if (list_error) return error(*list_error);
    return std::vector<std::shared_ptr<capture::DesktopWindow>>(list.begin(), list.end());
  }
  Result<uint64_t> foreground_window() override {
    const int n = foreground_questions++;
    return foreground_script ? foreground_script(n) : foreground;
  }
};

}  // namespace nimra::testing
