/*
 * Answers requests for the app scheme inside WebKit. register_app_scheme hands WebKit a raw
 * pointer to the SchemeSource, and a request comes back through serve, which works out the host,
 * picks a test page or a table asset, and finishes the request with status, MIME type and policy
 * header. The source is shared by address and not copied, so it must neither move nor die while
 * the context can still issue requests.
 */
#include "framework/asset_scheme.h"

#include <memory>
#include <string>

#include "framework/asset_store.h"

namespace nimra::fw {
namespace {

// resolve_asset_request yields only 200, 404 and 500, so the default case stands for 500.
const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    default:
      return "Internal Server Error";
  }
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* source = static_cast<const SchemeSource*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The host decides as much as the path: app://elsewhere/index.html is not our page.
  std::string host;
  if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
    if (const char* h = g_uri_get_host(parsed)) host = h;
    if (g_uri_get_port(parsed) != -1 || g_uri_get_userinfo(parsed) != nullptr) host.clear();
    g_uri_unref(parsed);
  }
  AssetResponse answer;
  auto test_page = source->test_pages.find(std::string_view(path ? path : ""));
  // A test page wins over an embedded asset at the same path.
  if (host == "localhost" && test_page != source->test_pages.end()) {
    answer = {200, test_page->second.first, test_page->second.second};
  } else {
    answer = resolve_asset_request(source->assets, host, path ? path : "");
  }

  // The body moves to the heap so that the GBytes can point into it without a copy. The free
  // function deletes the string with the last reference to the bytes, which may be after serve has
  // returned.
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), reason_phrase(answer.status));
  webkit_uri_scheme_response_set_content_type(response, answer.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", source->content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", answer.mime.c_str());
  // The response owns the headers from here on.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only serve's own references; the response holds the stream and the stream holds the
  // bytes until they are sent.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const SchemeSource& source) {
  // The cast only fits the untyped user data parameter, since serve reads the source back as
  // const. The last argument is the destroy notifier: with null there, WebKit never frees the
  // source.
  webkit_web_context_register_uri_scheme(context, "app", serve, const_cast<SchemeSource*>(&source), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // A secure origin of its own: storage, media and the loopback backend behave as on https.
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
}

}  // namespace nimra::fw
