#include "tray/tray.h"

#include <fmt/format.h>
#include <glib.h>

#include <memory>

#include "common/log.h"
#include "framework/tray/system_tray.h"
#include "tray/status_notifier.h"
#include "tray/tray_menu.h"

namespace nimra::tray {
namespace {

constexpr uint32_t kIconSizes[] = {16, 22, 24, 32, 48, 64};
constexpr uint32_t kXEmbedIconSize = 64;  // the toolkit scales it to the tray's height

// Keeps the StatusNotifierItem exported for as long as the application lives.
struct TrayHolder {
  std::shared_ptr<StatusNotifierItem> item;
};

std::vector<fw::TrayMenuItem> toolkit_menu(const std::vector<MenuEntry>& entries) {
  std::vector<fw::TrayMenuItem> items;
  for (const auto& e : entries) items.push_back({e.text, e.separator});
  return items;
}

void choose(fw::AppHandle& app, const std::vector<MenuEntry>& entries, size_t index) {
  if (index < entries.size() && !entries[index].separator) handle_tray_menu(app, entries[index].id);
}

TrayIconEvent icon_event(const fw::TrayPointerEvent& e) {
  TrayIconEvent event;
  event.kind =
      e.kind == fw::TrayPointerEvent::Kind::DoublePress ? TrayIconEvent::Kind::DoubleClick : TrayIconEvent::Kind::Click;
  event.state =
      e.kind == fw::TrayPointerEvent::Kind::Release ? TrayIconEvent::ButtonState::Up : TrayIconEvent::ButtonState::Down;
  event.button = e.button == fw::TrayButton::Left    ? TrayIconEvent::Button::Left
                 : e.button == fw::TrayButton::Right ? TrayIconEvent::Button::Right
                                                     : TrayIconEvent::Button::Middle;
  if (e.button == fw::TrayButton::Other) event.kind = TrayIconEvent::Kind::Move;  // no button we know: ignored
  return event;
}

enum class TrayKind { StatusNotifier, XEmbed };

Result<TrayKind> start_tray(fw::AppHandle& app) {
  const std::vector<MenuEntry> menu = tray_menu();

  StatusNotifierConfig config;
  config.id = std::string(kTrayId);
  config.title = "Nimra";
  config.tooltip = std::string(kTooltip);
  config.menu = menu;
  // The application's window icon in the sizes panels commonly draw; a host scales the
  // nearest one. Without an icon the tray is built without one.
  for (uint32_t size : kIconSizes) {
    if (auto image = app.window_icon(size)) {
      auto pixmap =
          argb_from_rgba(static_cast<int32_t>(image->width), static_cast<int32_t>(image->height), image->pixels);
      if (pixmap.width > 0) config.icons.push_back(std::move(pixmap));
    }
  }
  config.on_menu = [&app](std::string_view id) { handle_tray_menu(app, id); };
  config.on_icon = [&app](const TrayIconEvent& event) { handle_tray_click(app, event); };
  config.on_context_menu = [&app, menu](int32_t x, int32_t y) {
    fw::popup_tray_menu(
        toolkit_menu(menu), [&app, menu](size_t index) { choose(app, menu, index); }, x, y);
  };

  auto item = start_status_notifier_item(std::move(config));
  if (item) {
    app.manage(std::make_shared<TrayHolder>(TrayHolder{std::move(*item)}));
    return TrayKind::StatusNotifier;
  }

  // No panel hosts status notifier items: an XEmbed system tray (older panels, stand-alone
  // trays) is the other place an icon can live.
  if (!fw::xembed_tray_running()) {
    return error(fmt::format("{}, and no XEmbed system tray is running", item.error()));
  }
  fw::XEmbedTrayConfig xembed;
  xembed.tooltip = std::string(kTooltip);
  if (auto image = app.window_icon(kXEmbedIconSize)) {
    xembed.icon = {static_cast<int32_t>(image->width), static_cast<int32_t>(image->height), image->pixels};
  }
  xembed.menu = toolkit_menu(menu);
  xembed.on_menu_item = [&app, menu](size_t index) { choose(app, menu, index); };
  xembed.on_pointer = [&app](const fw::TrayPointerEvent& e) { handle_tray_click(app, icon_event(e)); };
  if (auto docked = fw::start_xembed_tray(std::move(xembed)); !docked) return error(docked.error());
  return TrayKind::XEmbed;
}

// A desktop whose panel starts after the shell (both autostarted at login) has no tray at
// start-up; this waits for one to appear and then puts the icon up once.
class LateTray : public std::enable_shared_from_this<LateTray> {
 public:
  explicit LateTray(fw::AppHandle& app) : app_(app) {}
  ~LateTray() {
    if (pending_) g_source_remove(pending_);
  }

  void watch() {
    std::weak_ptr<LateTray> weak = weak_from_this();
    host_watch_ = watch_status_notifier_host([weak] {
      if (auto self = weak.lock()) self->schedule(0);
    });
    // A panel that offers both kinds usually takes the tray selection a moment before its
    // status notifier host is registered; the pause lets the preferred kind win.
    xembed_watch_ = fw::watch_xembed_tray([weak] {
      if (auto self = weak.lock()) self->schedule(kXEmbedSettleMs);
    });
  }

 private:
  static constexpr guint kXEmbedSettleMs = 1000;

  void schedule(guint delay_ms) {
    if (done_) return;
    if (pending_) {
      if (delay_ms >= pending_delay_) return;  // an earlier try is already due
      g_source_remove(pending_);
    }
    pending_delay_ = delay_ms;
    pending_ = g_timeout_add(delay_ms, &LateTray::on_due, this);
  }

  static gboolean on_due(gpointer data) {
    auto* self = static_cast<LateTray*>(data);
    self->pending_ = 0;
    try {
      self->attempt();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
  }

  void attempt() {
    if (done_) return;
    auto kind = start_tray(app_);
    if (!kind) return;  // not usable yet (a watcher without a host): the next change tries again
    done_ = true;
    host_watch_.reset();
    xembed_watch_.reset();
    log_out(*kind == TrayKind::StatusNotifier ? "tray ready: a status notifier host has appeared"
                                              : "tray ready: a system tray has appeared");
  }

  fw::AppHandle& app_;
  std::unique_ptr<StatusNotifierHostWatch> host_watch_;
  std::unique_ptr<fw::XEmbedTrayWatch> xembed_watch_;
  guint pending_ = 0;
  guint pending_delay_ = 0;
  bool done_ = false;
};

}  // namespace

Result<void> build_tray(fw::AppHandle& app) {
  if (auto kind = start_tray(app); !kind) return error(kind.error());
  return {};
}

void build_tray_when_available(fw::AppHandle& app) {
  auto late = std::make_shared<LateTray>(app);
  late->watch();
  app.manage(late);
}

}  // namespace nimra::tray
