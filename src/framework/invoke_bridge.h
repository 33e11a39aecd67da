#pragma once

// Answers to the page bridge's invokes. Every invoke is answered exactly once: the first of
// resolve() and reject() wins, later calls are ignored, and a responder dropped without an
// answer rejects the call, so no page waits forever. Answers may come from any thread; the
// reply itself is always sent on the main thread.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "framework/app.h"

namespace nimra::fw {

class AppCore;

// Takes a reference to `reply` and `context` (the context of the message's value, which the
// answer's value is made in).
std::shared_ptr<Responder> make_script_responder(AppCore& app, WebKitScriptMessageReply* reply, JSCContext* context,
                                                 std::string command);

// At exit: unanswered calls are released without answers (their pages are going away).
void release_pending_replies();

}  // namespace nimra::fw
