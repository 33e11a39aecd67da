#include "framework/tray/system_tray.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

// GtkStatusIcon is the toolkit's only XEmbed tray client; it is deprecated in favour of
// StatusNotifierItem, which the shell prefers and uses whenever a host exists.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace nimra::fw {
namespace {

template <typename F>
void guarded(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

struct MenuChoice {
  std::function<void(size_t)>* chosen;
  size_t index;
};

// A GtkMenu whose items report their index. The menu owns the choices through the items'
// destroy notifications.
GtkWidget* build_menu(const std::vector<TrayMenuItem>& items, std::function<void(size_t)>* chosen) {
  GtkWidget* menu = gtk_menu_new();
  for (size_t i = 0; i < items.size(); ++i) {
    GtkWidget* item =
        items[i].separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(items[i].label.c_str());
    if (!items[i].separator) {
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* choice = static_cast<MenuChoice*>(data);
            guarded([&] {
              if (*choice->chosen) (*choice->chosen)(choice->index);
            });
          }),
          new MenuChoice{chosen, i}, [](gpointer data, GClosure*) { delete static_cast<MenuChoice*>(data); },
          GConnectFlags(0));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

GdkPixbuf* to_pixbuf(const TrayIconImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// What the XEmbed icon keeps for the rest of the run.
struct XEmbedTray {
  XEmbedTrayConfig config;
  GtkStatusIcon* icon = nullptr;
  GtkWidget* menu = nullptr;
};

void report(XEmbedTray* tray, const GdkEventButton* event) {
  TrayPointerEvent report{TrayPointerEvent::Kind::Press, TrayButton::Other};
  if (event->type == GDK_BUTTON_RELEASE) report.kind = TrayPointerEvent::Kind::Release;
  if (event->type == GDK_2BUTTON_PRESS) report.kind = TrayPointerEvent::Kind::DoublePress;
  if (event->button == GDK_BUTTON_PRIMARY) report.button = TrayButton::Left;
  if (event->button == GDK_BUTTON_MIDDLE) report.button = TrayButton::Middle;
  if (event->button == GDK_BUTTON_SECONDARY) report.button = TrayButton::Right;
  guarded([&] {
    if (tray->config.on_pointer) tray->config.on_pointer(report);
  });
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_SECONDARY) {
    gtk_menu_popup_at_pointer(GTK_MENU(tray->menu), reinterpret_cast<const GdkEvent*>(event));
  }
}

std::string tray_selection_name(GdkDisplay* display) {
  return "_NET_SYSTEM_TRAY_S" +
         std::to_string(gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display)));
}

// A tray manager that takes the selection announces it with a MANAGER client message to the
// root window, sent with StructureNotifyMask; the filter listens for that announcement.
class RootMessageWatch : public XEmbedTrayWatch {
 public:
  RootMessageWatch(GdkDisplay* display, std::function<void()> appeared) : appeared_(std::move(appeared)) {
    Display* xdisplay = gdk_x11_display_get_xdisplay(display);
    manager_ = XInternAtom(xdisplay, "MANAGER", False);
    selection_ = XInternAtom(xdisplay, tray_selection_name(display).c_str(), False);
    root_ = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    gdk_window_set_events(root_, static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_STRUCTURE_MASK));
    gdk_window_add_filter(root_, &RootMessageWatch::filter, this);
  }
  ~RootMessageWatch() override { gdk_window_remove_filter(root_, &RootMessageWatch::filter, this); }

 private:
  static GdkFilterReturn filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<RootMessageWatch*>(data);
    const auto* event = static_cast<const XEvent*>(raw);
    if (event->type == ClientMessage && event->xclient.message_type == self->manager_ &&
        static_cast<Atom>(event->xclient.data.l[1]) == self->selection_) {
      // Later, from the main loop: the callback may destroy this watch.
      auto appeared = self->appeared_;
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer fn) -> gboolean {
            guarded([&] { (*static_cast<std::function<void()>*>(fn))(); });
            return G_SOURCE_REMOVE;
          },
          new std::function<void()>(std::move(appeared)),
          [](gpointer fn) { delete static_cast<std::function<void()>*>(fn); });
    }
    return GDK_FILTER_CONTINUE;
  }

  std::function<void()> appeared_;
  Atom manager_ = 0;
  Atom selection_ = 0;
  GdkWindow* root_ = nullptr;
};

class NoWatch : public XEmbedTrayWatch {};

}  // namespace

std::unique_ptr<XEmbedTrayWatch> watch_xembed_tray(std::function<void()> appeared) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::make_unique<NoWatch>();
  return std::make_unique<RootMessageWatch>(display, std::move(appeared));
}

bool xembed_tray_running() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const Atom atom = XInternAtom(xdisplay, tray_selection_name(display).c_str(), False);
  return XGetSelectionOwner(xdisplay, atom) != 0;
}

Result<void> start_xembed_tray(XEmbedTrayConfig config) {
  auto* tray = new XEmbedTray{std::move(config)};  // lives until the process ends
  GdkPixbuf* pixbuf = to_pixbuf(tray->config.icon);
  // Made visible at once with everything it shows, and never renamed afterwards: hiding the
  // icon before it docks, or naming it (which unrealizes and maps it again), races the tray's
  // embedding and makes GDK thaw updates it never froze.
  tray->icon =
      GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "title", "Nimra", "tooltip-text", tray->config.tooltip.c_str(),
                                   pixbuf ? "pixbuf" : nullptr, pixbuf, nullptr));
  if (pixbuf) g_object_unref(pixbuf);
  if (!tray->icon) {
    delete tray;
    return error("could not make the system tray icon");
  }
  tray->menu = build_menu(tray->config.menu, &tray->config.on_menu_item);
  g_object_ref_sink(tray->menu);
  const auto on_button = +[](GtkStatusIcon*, GdkEventButton* event, gpointer data) -> gboolean {
    report(static_cast<XEmbedTray*>(data), event);
    return TRUE;
  };
  g_signal_connect(tray->icon, "button-press-event", G_CALLBACK(on_button), tray);
  g_signal_connect(tray->icon, "button-release-event", G_CALLBACK(on_button), tray);
  return {};
}

void popup_tray_menu(const std::vector<TrayMenuItem>& menu, std::function<void(size_t)> chosen, int32_t x, int32_t y) {
  // One menu per request, destroyed once it has been hidden again; the choice runs first.
  auto* callback = new std::function<void(size_t)>(std::move(chosen));
  GtkWidget* widget = build_menu(menu, callback);
  g_object_set_data_full(G_OBJECT(widget), "nimra-choice", callback,
                         [](gpointer data) { delete static_cast<std::function<void(size_t)>*>(data); });
  g_signal_connect(widget, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     g_idle_add(
                         [](gpointer data) -> gboolean {
                           gtk_widget_destroy(GTK_WIDGET(data));
                           return G_SOURCE_REMOVE;
                         },
                         shell);
                   }),
                   nullptr);
  // The host's request carries no input event to anchor the menu to, so it is placed at the
  // point the host gave, with the time of the latest event the toolkit saw.
  struct Point {
    gint x, y;
  };
  auto* at = new Point{x, y};
  g_object_set_data_full(G_OBJECT(widget), "nimra-point", at, [](gpointer data) { delete static_cast<Point*>(data); });
  gtk_menu_popup(
      GTK_MENU(widget), nullptr, nullptr,
      [](GtkMenu*, gint* px, gint* py, gboolean* push_in, gpointer data) {
        const auto* point = static_cast<const Point*>(data);
        *px = point->x;
        *py = point->y;
        *push_in = TRUE;
      },
      at, 0, gtk_get_current_event_time());
}

}  // namespace nimra::fw
