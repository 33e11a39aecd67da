// How the windows' pages start: every window is made at once, the visible one's page loads at
// once, and the hidden ones' pages wait until it has started and then load one after another,
// so that the page the user sees first has the one web process to itself.
#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "common/log.h"
#include "framework/app_core.h"
#include "framework/web_window.h"

namespace nimra::fw {
namespace {

// A visible page that never announces itself (a page that fails to load) must not keep the
// others unloaded for long.
constexpr guint kHiddenPagesLatestSeconds = 10;
// Once the visible page's script has run, it still renders and asks the backend for its first
// answers; the hidden pages start after that, not in the middle of it.
constexpr guint kHiddenPagesAfterStartMs = 1500;
// Then one at a time, this far apart. A page's start (its script, its first render and, for a
// window painted ahead, its first paint) holds the one web process for 100 to 250 ms on two
// cores; three at once held it for up to 400 ms, and a hotkey pressed meanwhile reached the
// pages only after all of it.
constexpr guint kHiddenPageStepMs = 250;

}  // namespace

void AppCore::ready() {
  holding_hidden_pages_ = true;
  for (const auto& config : context_.windows) {
    if (auto made = create_window(config); !made) {
      log_err(fmt::format("could not create the {} window: {}", config.label, made.error()));
    }
  }
  const bool any_visible = std::any_of(windows_.begin(), windows_.end(), [](const auto& w) {
    return w->gtk_window() && gtk_widget_get_visible(GTK_WIDGET(w->gtk_window()));
  });
  if (any_visible) {
    hidden_pages_timer_ = g_timeout_add_seconds(kHiddenPagesLatestSeconds, on_hidden_pages_due, this);
  } else {
    release_hidden_pages();
  }
  deliver_run_event(RunEvent::Ready);
  if (!setup_ || exiting_) return;
  try {
    setup_(*this);
  } catch (const std::exception& e) {
    log_err(std::string("the setup hook failed: ") + e.what());
  } catch (...) {
    log_err("the setup hook failed");
  }
}

void AppCore::page_started(WebWindow& window) {
  if (!holding_hidden_pages_ || hidden_pages_soon_) return;
  if (!window.shown()) return;
  hidden_pages_soon_ = true;
  if (hidden_pages_timer_ != 0) g_source_remove(hidden_pages_timer_);
  hidden_pages_timer_ = g_timeout_add(kHiddenPagesAfterStartMs, on_hidden_pages_due, this);
}

void AppCore::release_hidden_pages() {
  holding_hidden_pages_ = false;
  if (hidden_pages_timer_ != 0) g_source_remove(hidden_pages_timer_);
  hidden_pages_timer_ = 0;
  load_next_held_page();
}

void AppCore::load_next_held_page() {
  if (exiting_) return;
  // A window shown meanwhile has loaded its own page already; one closed has none to load.
  auto windows = windows_;
  for (auto& w : windows) {
    if (!w->load_held_page()) continue;
    run_on_main_after(kHiddenPageStepMs, [this] { load_next_held_page(); });
    return;
  }
}

gboolean AppCore::on_hidden_pages_due(gpointer self) {
  auto* app = static_cast<AppCore*>(self);
  app->hidden_pages_timer_ = 0;
  app->release_hidden_pages();
  return G_SOURCE_REMOVE;
}

}  // namespace nimra::fw
