#pragma once

// A window's shape on the X server: the rounded outline the shell gives a see-through window
// (with what the page draws beyond it), cut only where no compositing manager shows the
// page's clear pixels, and the empty shape a window keeps while nothing of it may reach the
// screen yet.

#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "framework/app.h"

namespace nimra::fw {

class AppCore;

class WindowShape {
 public:
  // What the page draws beyond the outline (a badge at the dot's edge), as a rounded
  // rectangle in logical pixels.
  struct Part {
    double x = 0, y = 0, width = 0, height = 0, radius = 0;
    bool operator==(const Part&) const = default;
  };

  explicit WindowShape(AppCore& app) : app_(app) {}
  WindowShape(const WindowShape&) = delete;
  WindowShape& operator=(const WindowShape&) = delete;

  void attach(GtkWindow* window) { window_ = window; }
  // The window is being destroyed: lets go of the screen it listened to.
  void detach();

  bool has_outline() const { return outline_.has_value(); }
  Result<void> set_outline(double inset, double radius);
  // Each call replaces the last parts; refused for a window without an outline.
  Result<void> set_parts(std::vector<Part> parts);
  // Gives X the shape for the window's current size, if it changed (the window was
  // configured, a compositing manager came or went).
  void apply();

  // Nothing of the window on the screen, mapped or not, until restore().
  void clear();
  void restore();

 private:
  static void on_composited_changed(GdkScreen*, gpointer self);

  AppCore& app_;
  GtkWindow* window_ = nullptr;
  bool cleared_ = false;
  // set_outline's rounded rectangle (logical pixels), and the shape last given to X for it.
  struct Outline {
    double inset = 0, radius = 0;
  };
  std::optional<Outline> outline_;
  std::vector<Part> parts_;
  gulong composited_handler_ = 0;
  struct Shaped {
    int width = 0, height = 0;
    bool cut = false;
    std::vector<Part> parts;
    bool operator==(const Shaped&) const = default;
  };
  std::optional<Shaped> shaped_;
};

}  // namespace nimra::fw
