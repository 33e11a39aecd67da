#include "framework/invoke_bridge.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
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
  JSCContext* context = nullptr;
};
std::unordered_map<uint64_t, PendingReply>& pending() {
  static std::unordered_map<uint64_t, PendingReply> replies;
  return replies;
}
std::atomic<uint64_t> next_reply_id{1};

void release(PendingReply& p) {
  webkit_script_message_reply_unref(p.reply);
  g_object_unref(p.context);
}

void answer_on_main(uint64_t id, const std::string& encoded) {
  auto it = pending().find(id);
  if (it == pending().end()) return;
  PendingReply p = it->second;
  pending().erase(it);
  GBytes* bytes = g_bytes_new(encoded.data(), encoded.size());
  JSCValue* value = jsc_value_new_string_from_bytes(p.context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(p.reply, value);
  g_object_unref(value);
  release(p);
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

std::shared_ptr<Responder> make_script_responder(AppCore& app, WebKitScriptMessageReply* reply, JSCContext* context,
                                                 std::string command) {
  const uint64_t id = next_reply_id.fetch_add(1);
  pending()[id] = PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
  return std::make_shared<ScriptResponder>(app, id, std::move(command));
}

void release_pending_replies() {
  for (auto& [id, p] : pending()) release(p);
  pending().clear();
}

}  // namespace nimra::fw
