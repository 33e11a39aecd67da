#pragma once

// The desktop-notification facility: org.freedesktop.Notifications on the session bus, asked
// with asynchronous calls so that a hung server never holds the main loop. At setup it puts
// its Notifier under the application's managed state. Texts are shown literally: when the
// server interprets markup in bodies ("body-markup"), the body is escaped first, since titles
// and bodies come from the backend.

#include <memory>
#include <string>
#include <string_view>

#include "framework/notifications/notifier.h"
#include "framework/plugin.h"

namespace nimra::fw {

std::unique_ptr<Plugin> make_notification_plugin();

// The body as a markup-interpreting server must receive it to show it literally.
std::string escape_body_markup(std::string_view body);

}  // namespace nimra::fw
