#include "framework/invoke_bridge.h"

#include <fmt/format.h>

#include <atomic>
#include <unordered_map>

#include "framework/app_core.h"
#include "framework/bridge_protocol.h"

namespace nimra::fw {
namespace {

// Replies waiting for their answer, by id. Touched on the main thread only: a responder on
// another thread posts its id and text there, so no WebKit object is used or released
// anywhere else.
struct PendingReply {
  WebKitScriptMessageReply* reply = nullptr;
  DocumentThere there;
};
std::unordered_map<uint64_t, PendingReply>& pending() {
  static std::unordered_map<uint64_t, PendingReply> replies;
  return replies;
}
std::atomic<uint64_t> next_reply_id{1};

constexpr const char* kAskerGoneText = "the page that asked has gone";

// An answer is sent as the reply's error text, which needs no JavaScript value: it may come
// long after its message, and a value would have to belong to the context the engine reads it
// in, which is then no longer the message's. The engine lets its context go when it has been
// idle for a few seconds (a portal waiting for the user, a slow command) and makes a new one,
// another JavaScript engine instance, which must never be handed the old one's values; the
// shell can reach neither, so it makes no value at all.
void send_later(WebKitScriptMessageReply* reply, const std::string& encoded) {
  const std::string text = later_answer_text(encoded);
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

void answer_on_main(uint64_t id, const std::string& encoded) {
  auto it = pending().find(id);
  if (it == pending().end()) return;
  PendingReply p = std::move(it->second);
  pending().erase(it);
  // The answer is not the business of a document that has gone (its view destroyed, reloaded,
  // elsewhere):
  // what is left of it is told so, in a few words, however large the answer.
  const bool there = p.there && p.there();
  send_later(p.reply, there ? encoded : encode_failure(kAskerGoneText));
  webkit_script_message_reply_unref(p.reply);
}

class ScriptResponder final : public Responder {
 public:
  ScriptResponder(AppCore& app, uint64_t id, std::string command) : app_(app), id_(id), command_(std::move(command)) {}
  ~ScriptResponder() override {
    if (!answered_.exchange(true)) send(encode_failure(fmt::format("Command {} ended without an answer", command_)));
  }
  void resolve(std::string json) override {
    if (answered_.exchange(true)) return;
    send(encode_success(json.empty() ? "null" : json));
  }
  void reject(std::string message) override {
    if (answered_.exchange(true)) return;
    send(encode_failure(message));
  }

 private:
  void send(std::string encoded) {
    if (app_.on_main_thread()) {
      answer_on_main(id_, encoded);
      app_.after_large_work(encoded.size());
    } else {
      AppCore* app = &app_;
      app_.run_on_main([app, id = id_, encoded = std::move(encoded)] {
        answer_on_main(id, encoded);
        app->after_large_work(encoded.size());
      });
    }
  }
  AppCore& app_;
  const uint64_t id_;
  const std::string command_;
  std::atomic<bool> answered_{false};
};

}  // namespace

std::shared_ptr<Responder> make_script_responder(AppCore& app, WebKitScriptMessageReply* reply, DocumentThere there,
                                                 std::string command) {
  const uint64_t id = next_reply_id.fetch_add(1);
  pending()[id] = PendingReply{webkit_script_message_reply_ref(reply), std::move(there)};
  return std::make_shared<ScriptResponder>(app, id, std::move(command));
}

size_t pending_replies() {
  return pending().size();
}

void release_pending_replies() {
  for (auto& [id, p] : pending()) webkit_script_message_reply_unref(p.reply);
  pending().clear();
}

}  // namespace nimra::fw
