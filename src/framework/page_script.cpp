/*
 * Builds a window's bridge script from the kPageBridgeJs template by replacing its placeholders
 * one after another, each pass working on the result of the one before.
 */
#include "framework/page_script.h"

#include <nlohmann/json.hpp>

#include "framework/bridge_protocol.h"
#include "framework/navigation.h"
#include "framework/page_bridge_js.h"

namespace nimra::fw {
namespace {

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  // The search resumes behind the inserted value, so a value that contains its own placeholder is
  // not expanded again and the loop ends.
  for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// The result includes its quotes. Invalid UTF-8 becomes U+FFFD, where dump's default handler would
// throw.
std::string js_string(std::string_view value) {
  // With everything outside ASCII escaped, a JSON string is also a valid script string literal
  // (U+2028 and U+2029 included).
  return nlohmann::json(std::string(value)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string page_script(std::string_view label, std::string_view invoke_key, std::string_view delivery_key) {
  std::string script(kPageBridgeJs);
  replace_all(script, "__NIMRA_OWN_ORIGIN__", js_string(kOwnOrigin));
  replace_all(script, "__NIMRA_LABEL__", js_string(label));
  replace_all(script, "__NIMRA_INVOKE_KEY__", js_string(invoke_key));
  replace_all(script, "__NIMRA_DELIVERY_KEY__", js_string(delivery_key));
  // Goes in without js_string, so the template receives the bare word nimra, not a quoted literal.
  replace_all(script, "__NIMRA_HANDLER__", kBridgeHandler);
  replace_all(script, "__NIMRA_LATER_MARK__", js_string(kLaterAnswerMark));
  replace_all(script, "__NIMRA_LATER_JSON_MARK__", js_string(kLaterAnswerJsonMark));
  return script;
}

}  // namespace nimra::fw
