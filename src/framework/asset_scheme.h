#pragma once

// The app:// URI scheme: the compiled-in web application at app://localhost/, unpacked, with
// its MIME type and the content-security policy as a response header.

#include <webkit2/webkit2.h>

#include "framework/context.h"

namespace nimra::fw {

// Registers the scheme on `context`, serving `app_context`'s assets (which outlive it).
void register_app_scheme(WebKitWebContext* context, const Context& app_context);

}  // namespace nimra::fw
