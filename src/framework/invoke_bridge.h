#pragma once

// Answers to the page bridge's invokes. Every invoke is answered exactly once: the first of
// resolve() and reject() wins, later calls are ignored, and a responder dropped without an
// answer rejects the call, so no page waits forever. Answers may come from any thread; the
// reply itself is always sent on the main thread, and only while the document that asked is
// still there: the answer for a document that went (its view destroyed, the page reloaded or
// gone elsewhere) is dropped, and what is left of that document is told it has gone.

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "framework/app.h"

namespace nimra::fw {

class AppCore;

// Whether the document that sent the message is still there; asked on the main thread.
using DocumentThere = std::function<bool()>;

// Takes a reference to `reply`, let go of once the answer is sent or dropped.
std::shared_ptr<Responder> make_script_responder(AppCore& app, WebKitScriptMessageReply* reply, DocumentThere there,
                                                 std::string command);

// How many replies wait for their answer (the test variant reports it).
size_t pending_replies();

// At exit: unanswered calls are released without answers (their pages are going away).
void release_pending_replies();

}  // namespace nimra::fw
