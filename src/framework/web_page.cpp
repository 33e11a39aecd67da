#include "framework/web_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "common/log.h"
#include "framework/app_core.h"
#include "framework/bridge_protocol.h"
#include "framework/invoke_bridge.h"
#include "framework/navigation.h"
#include "framework/page_background.h"
#include "framework/page_drops.h"
#include "framework/page_script.h"
#include "framework/web_window.h"

namespace nimra::fw {
namespace {

// A text of the page's message exactly as the page had it, or nullopt when the property is
// missing or not a string. WebKit's conversions to C text stop at U+0000 and at a lone
// surrogate, so the text is read through its JSON form, which spells both out.
std::optional<std::string> text_property(JSCValue* object, const char* name) {
  std::optional<std::string> out;
  JSCValue* value = jsc_value_object_get_property(object, name);
  if (value && jsc_value_is_string(value)) {
    char* json = jsc_value_to_json(value, 0);
    if (json) out = decode_page_text(json);
    g_free(json);
  }
  if (value) g_object_unref(value);
  return out;
}

bool bool_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  const bool out = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  return out;
}

NavigationCause cause_of(WebKitNavigationType type) {
  switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationCause::LinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationCause::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationCause::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationCause::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationCause::FormResubmitted;
    default:
      return NavigationCause::Other;
  }
}

}  // namespace

void reply_now(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& encoded) {
  JSCContext* ctx = jsc_value_get_context(message);
  GBytes* bytes = g_bytes_new(encoded.data(), encoded.size());
  JSCValue* value = jsc_value_new_string_from_bytes(ctx, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

WebPage::WebPage(AppCore& app, WebWindow& window) : app_(app), window_(window) {}

WebPage::~WebPage() {
  // Only reached on the main thread once the window is gone, or at exit after the loop ended.
  if (content_) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    content_ = nullptr;
  }
}

GtkWidget* WebPage::build(const WindowSpec& spec) {
  // The web view, with a user-content manager of its own: the bridge's messages then tell
  // which window sent them.
  content_ = webkit_user_content_manager_new();
  const std::string script = page_script(window_.label(), app_.invoke_key(), app_.delivery_key());
  const char* const own_pages[] = {"app://localhost/*", nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages, nullptr);
  webkit_user_content_manager_add_script(content_, user_script);
  webkit_user_script_unref(user_script);
  if (spec.transparent) {
    // The page's own stylesheet gives its body a dark background until its script has marked it
    // clear; a see-through window must never paint that frame.
    WebKitUserStyleSheet* clear = webkit_user_style_sheet_new("html, body { background: transparent !important; }",
                                                              WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_USER, own_pages, nullptr);
    webkit_user_content_manager_add_style_sheet(content_, clear);
    webkit_user_style_sheet_unref(clear);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kBridgeHandler, nullptr);
  g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                   G_CALLBACK(on_script_message), this);

  // An opaque page is painted on the CPU: compositing gives a view a GL context, and where GL
  // is done in software (no GPU, a virtual display) that costs the web process far more memory
  // and start-up time than these light, mostly idle pages are worth. A page that is partly
  // clear must be composited, or what it painted before stays in its window. (The choice is
  // made once: a view switched later stops showing its page's updates.)
  WebKitSettings* settings = app_.new_web_settings(spec.transparent);
  composited_ = spec.transparent;
  GtkWidget* view_widget = nullptr;
  if (WebKitWebView* first = app_.first_view()) {
    // Related to the first view: the same web process serves every window.
    view_widget =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", first, "user-content-manager", content_,
                                "settings", settings, "is-controlled-by-automation", app_.automation(), nullptr));
  } else {
    view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(),
                                          "user-content-manager", content_, "settings", settings,
                                          "is-controlled-by-automation", app_.automation(), nullptr));
  }
  g_object_unref(settings);  // the view holds it
  view_ = WEBKIT_WEB_VIEW(view_widget);
  if (spec.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
  } else {
    // Not the engine's white while the page loads: the page's own background.
    webkit_web_view_set_background_color(view_, &kOpaquePageBackground);
  }
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_widget, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_widget, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_widget, "permission-request", G_CALLBACK(on_permission_request), this);
  drops_ = PageDrops::create(
      app_, view_, [state = state_] { return state->generation.load(); },
      [this](uint64_t generation, uint64_t channel, const std::string& json) {
        deliver_channel(generation, channel, json);
      });
  return view_widget;
}

bool WebPage::held_at_start(const WindowSpec& spec) const {
  // A WebDriver session (the test variant's automation) lists the views it may switch to, and
  // has every window there from its start.
  return !spec.visible && app_.holding_hidden_pages() && !spec.page_waits_for_show && !app_.automation();
}

void WebPage::start(const WindowSpec& spec) {
  const std::string address = std::string(kOwnOrigin) + "/" + spec.url;
  waits_for_show_ = spec.page_waits_for_show && !spec.visible;
  if ((spec.visible || !app_.holding_hidden_pages()) && !waits_for_show_) {
    webkit_web_view_load_uri(view_, address.c_str());
  } else {
    held_page_ = address;
  }
}

bool WebPage::may_load_held(bool window_mapped) const {
  return !held_page_.empty() && (!waits_for_show_ || window_mapped);
}

bool WebPage::load_held(bool window_mapped) {
  if (!may_load_held(window_mapped) || !view_) return false;
  const std::string address = std::move(held_page_);
  held_page_.clear();
  webkit_web_view_load_uri(view_, address.c_str());
  return true;
}

void WebPage::load_unchecked(const std::string& uri) {
  if (!view_) return;
  held_page_.clear();  // this load takes the place of a page still held back at start
  allow_unchecked_load_ = true;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void WebPage::window_destroyed() {
  state_->alive = false;
  bridge_ready_ = false;
  held_events_.clear();
  subscriptions_.clear();
  drops_.reset();
  view_ = nullptr;
  // Released here, on the main thread: the last reference to the window may be dropped on
  // any thread later.
  release_content();
}

void WebPage::release_content() {
  if (!content_) return;
  g_signal_handlers_disconnect_by_data(content_, this);
  webkit_user_content_manager_unregister_script_message_handler(content_, kBridgeHandler);
  g_object_unref(content_);
  content_ = nullptr;
}

// -- the view's policies ----------------------------------------------------------------------

gboolean WebPage::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
  auto* p = static_cast<WebPage*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is ever downloaded into a window: a response the view cannot show is dropped.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  NavigationRequest r;
  r.kind =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? NavigationKind::NewWindow : NavigationKind::SameWindow;
  r.cause = cause_of(webkit_navigation_action_get_navigation_type(action));
  const char* uri = webkit_uri_request_get_uri(request);
  r.uri = uri ? uri : "";
  r.mouse_button = webkit_navigation_action_get_mouse_button(action);
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  r.ctrl = (modifiers & GDK_CONTROL_MASK) != 0;
  r.shift = (modifiers & GDK_SHIFT_MASK) != 0;
  r.alt = (modifiers & GDK_MOD1_MASK) != 0;
  r.meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  r.user_gesture = webkit_navigation_action_is_user_gesture(action);

  if (p->allow_unchecked_load_ && r.kind == NavigationKind::SameWindow) {
    p->allow_unchecked_load_ = false;
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  switch (decide_navigation(r)) {
    case NavigationVerdict::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::OpenExternally:
      webkit_policy_decision_ignore(decision);
      p->app_.open_externally(r.uri);
      break;
    case NavigationVerdict::Download:
      // The context's download handler asks the user where to save it.
      webkit_policy_decision_download(decision);
      break;
    case NavigationVerdict::Drop:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

GtkWidget* WebPage::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // pages never open windows of their own
}

void WebPage::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebPage*>(self)->document_replaced();
}

void WebPage::document_replaced() {
  // The old document and its subscriptions and channels are gone; the new one's bridge
  // announces itself when its script has run. Events kept for a document that had started
  // are not the new one's; those kept while the page was held back or still loading are.
  state_->generation.fetch_add(1);
  held_events_.new_document(!bridge_ready_);
  bridge_ready_ = false;
  subscriptions_.clear();
  if (drops_) drops_->document_replaced();
  delivered_names_.clear();
}

void WebPage::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* p = static_cast<WebPage*>(self);
  p->document_replaced();
  if (p->app_.shutting_down() || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  log_err("the web process of the " + p->window_.label() + " window ended; reloading its page");
  webkit_web_view_reload(view);
}

gboolean WebPage::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  const bool own = uri && is_own_page(uri);
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Voice input needs the microphone; nothing needs a camera or the screen.
    const bool microphone_only = webkit_user_media_permission_is_for_audio_device(media) &&
                                 !webkit_user_media_permission_is_for_video_device(media) &&
                                 !webkit_user_media_permission_is_for_display_device(media);
    if (own && microphone_only) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    if (own) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  return FALSE;  // others (notifications: their facility) decide, or WebKit denies
}

// -- the bridge ---------------------------------------------------------------------------

gboolean WebPage::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) {
  static_cast<WebPage*>(self)->handle_script_message(message, reply);
  return TRUE;
}

void WebPage::handle_script_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Accepted only from a page of ours, with this launch's key: a foreign page in any frame,
  // or a script that never saw the key, is refused.
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (uri == nullptr || !is_own_page(uri) || !jsc_value_is_object(message)) {
    reply_now(reply, message, encode_failure("invoke refused: not a page of this application"));
    return;
  }
  const auto key = text_property(message, "k");
  if (!key || !keys_equal(*key, app_.invoke_key())) {
    reply_now(reply, message, encode_failure("invoke refused: the request does not carry the invoke key"));
    return;
  }
  if (bool_property(message, "ready")) {
    reply_now(reply, message, encode_success("null"));
    bridge_became_ready();
    return;
  }
  if (bool_property(message, "started")) {
    reply_now(reply, message, encode_success("null"));
    page_subscribed(state_->generation.load());
    return;
  }
  if (drops_ && drops_->handle_message(message, reply)) return;
  auto command = text_property(message, "c");
  if (!command) {
    reply_now(reply, message, encode_failure("invoke refused: no command name"));
    return;
  }
  // Names are compared whole, byte for byte: one that holds U+0000 or a lone surrogate is no
  // name of anyone's.
  if (!usable_command_name(*command)) {
    reply_now(reply, message, encode_failure(not_found_text(*command)));
    return;
  }
  InvokeRequest request;
  request.command = std::move(*command);
  request.window_label = window_.label();
  // A byte body travels as base64 text: typed arrays do not survive the message's way into
  // this process.
  if (const auto bytes = text_property(message, "b")) {
    auto decoded = decode_base64(*bytes);
    if (!decoded) {
      reply_now(reply, message, encode_failure("invoke refused: the byte body is not base64"));
      return;
    }
    request.args_json = std::move(*decoded);
    request.bytes_payload = true;
  } else {
    request.args_json = text_property(message, "a").value_or("{}");
  }

  std::weak_ptr<WebWindow> weak = window_.weak_from_this();
  std::weak_ptr<PageState> page = state_;
  const uint64_t generation = state_->generation.load();
  // A window closed by the command itself still shows its document until it is destroyed,
  // and the document waits for the answer.
  request.responder = make_script_responder(
      app_, reply,
      [weak, generation] {
        auto w = weak.lock();
        return w && w->view() && w->page().state()->generation.load() == generation;
      },
      request.command);
  AppCore* app = &app_;
  request.send_to_channel = [weak, page, generation, app](uint64_t channel, std::string json) -> Result<void> {
    auto state = page.lock();
    if (!state || !state->alive || state->generation.load() != generation) return error("the page is gone");
    if (!nlohmann::json::accept(json)) return error("the channel message is not JSON");
    app->run_on_main([weak, generation, channel, json = std::move(json)] {
      if (auto w = weak.lock()) w->deliver_channel(generation, channel, json);
    });
    return {};
  };
  app_.dispatch_invoke(window_, std::move(request));
}

// A page's application says when it has made the subscriptions it makes as it starts, a few
// hundred milliseconds after its bridge on a busy machine; one that never says so (a page that
// failed to render) is taken to have started after this long.
constexpr guint kPageStartLatestMs = 10000;

void WebPage::bridge_became_ready() {
  bridge_ready_ = true;
  ++ready_count_;
  std::weak_ptr<WebWindow> weak = window_.weak_from_this();
  const uint64_t generation = state_->generation.load();
  app_.run_on_main_after(kPageStartLatestMs, [weak, generation] {
    if (auto w = weak.lock()) w->page().page_subscribed(generation);
  });
  window_.page_became_ready();
}

void WebPage::deliver_event(const std::string& event, const std::shared_ptr<const std::string>& payload, bool keep,
                            const HeldEvents::Claim& claim) {
  // A page held back at start may have no view yet; it keeps its events all the same.
  if (!state_->alive || !payload) return;
  const bool wanted = subscribed(event);
  // Behind what is kept still, even when the page has subscribed to it: the page sees its
  // events in the order they were sent.
  if (wanted && !held_events_.waiting()) {
    send_event(event, *payload);
    return;
  }
  if (!wanted && (!keep || !held_events_.keeps(event))) return;
  if (!held_events_.keep(event, payload, g_get_monotonic_time(), claim)) {
    if (wanted) {
      send_event(event, *payload);  // too large to wait behind the others
    } else {
      log_err(fmt::format("an event {} of {} bytes is too large to keep for the {} page", event, payload->size(),
                          window_.label()));
    }
    return;
  }
  hand_over(held_events_.ready(g_get_monotonic_time()));
  expire_kept_later();
}

void WebPage::accept_subscription(uint64_t id, std::string event) {
  subscriptions_[id] = event;
  // The page's bridge runs what is sent for the subscription once it has the shell's answer,
  // which goes out after this, and before any event sent after them.
  hand_over(held_events_.subscribed(event, g_get_monotonic_time()));
}

void WebPage::page_subscribed(uint64_t generation) {
  if (generation != state_->generation.load() || !bridge_ready_ || held_events_.started()) return;
  hand_over(held_events_.start(g_get_monotonic_time()));
}

void WebPage::hand_over(std::vector<HeldEvents::Event> events) {
  for (const auto& kept : events) {
    if (subscribed(kept.name)) send_event(kept.name, *kept.payload);  // not one it has ended since
  }
}

void WebPage::send_event(const std::string& event, const std::string& payload) {
  ++events_delivered_;
  if (delivered_names_.size() >= 64) delivered_names_.pop_front();
  delivered_names_.push_back(event);
  send_to_page("event", g_variant_new_string(event.c_str()), payload);
}

void WebPage::expire_kept() {
  expiry_timer_ = false;
  held_events_.drop_expired(g_get_monotonic_time());
  expire_kept_later();
}

void WebPage::expire_kept_later() {
  // On a timer of its own, not at the next event: a page that never starts must not hold a
  // large payload until something else happens.
  const auto due = held_events_.next_expiry_us();
  if (expiry_timer_ || !due) return;
  expiry_timer_ = true;
  const int64_t wait_us = std::max<int64_t>(*due - g_get_monotonic_time(), 0);
  std::weak_ptr<WebWindow> weak = window_.weak_from_this();
  app_.run_on_main_after(static_cast<uint32_t>(wait_us / 1000 + 1), [weak] {
    if (auto w = weak.lock()) w->page().expire_kept();
  });
}

void WebPage::end_subscription(uint64_t id) {
  subscriptions_.erase(id);
}

bool WebPage::subscribed(const std::string& event) const {
  for (const auto& [id, name] : subscriptions_) {
    if (name == event) return true;
  }
  return false;
}

void WebPage::deliver_channel(uint64_t generation, uint64_t channel, const std::string& payload) {
  if (!view_ || !bridge_ready_ || state_->generation.load() != generation) return;
  send_to_page("channel", g_variant_new_double(static_cast<double>(channel)), payload);
}

void WebPage::send_to_page(const char* kind, GVariant* target, const std::string& payload) {
  g_variant_ref_sink(target);
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  if (uri && is_own_page(uri)) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "k", g_variant_new_string(app_.delivery_key().c_str()));
    g_variant_builder_add(&args, "{sv}", "kind", g_variant_new_string(kind));
    g_variant_builder_add(&args, "{sv}", "target", target);
    g_variant_builder_add(&args, "{sv}", "p", g_variant_new_string(payload.c_str()));
    // WebKit reads the arguments but does not take the floating reference: held here and let
    // go once the call has them, or every delivery would keep its copy of the payload.
    GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(view_, kDeliverBody, -1, arguments, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
    g_variant_unref(arguments);
  }
  g_variant_unref(target);
}

}  // namespace nimra::fw
