#include "framework/page_script.h"

#include <gtest/gtest.h>

#include "framework/bridge_protocol.h"

namespace nimra::fw {
namespace {

TEST(PageScript, CarriesTheWindowsLabelAndTheKeysAsStringLiterals) {
  const auto script = page_script("dot", "0123abcd", "feedbeef");
  EXPECT_NE(script.find("const LABEL = \"dot\";"), std::string::npos);
  EXPECT_NE(script.find("const INVOKE_KEY = \"0123abcd\";"), std::string::npos);
  EXPECT_NE(script.find("const DELIVERY_KEY = \"feedbeef\";"), std::string::npos);
  EXPECT_NE(script.find("handlers.nimra;"), std::string::npos);
  EXPECT_EQ(script.find("__NIMRA_LABEL__"), std::string::npos);
  EXPECT_EQ(script.find("__NIMRA_INVOKE_KEY__"), std::string::npos);
  EXPECT_EQ(script.find("__NIMRA_DELIVERY_KEY__"), std::string::npos);
  EXPECT_EQ(script.find("__NIMRA_HANDLER__"), std::string::npos);
  // The delivery function the shell calls is the one the script defines.
  EXPECT_NE(std::string(kDeliverBody).find("__NIMRA_DELIVER__("), std::string::npos);
  EXPECT_NE(script.find("'__NIMRA_DELIVER__'"), std::string::npos);
}

TEST(PageScript, AValueCannotBreakOutOfItsLiteral) {
  const auto script = page_script("a\"; alert(1); \"\u2028", "k", "d");
  EXPECT_NE(script.find("const LABEL = \"a\\\"; alert(1); \\\"\\u2028\";"), std::string::npos) << script.substr(0, 600);
}

TEST(BridgeProtocol, FixedTextsAndEncodings) {
  EXPECT_EQ(not_found_text("open_chat "), "Command open_chat  not found");
  EXPECT_EQ(not_found_text("x"), "Command x not found");
  EXPECT_EQ(encode_success("{\"a\":1}"), "o{\"a\":1}");
  EXPECT_EQ(encode_failure("could not open: busy"), "ecould not open: busy");
  EXPECT_EQ(encode_failure(""), "e");
}

TEST(BridgeProtocol, EventNames) {
  for (const char* good : {"nimra://hotkey", "nimra://dot-enabled", "test://seq", "a", "A_b-c/d:e9"}) {
    EXPECT_TRUE(valid_event_name(good)) << good;
  }
  for (const char* bad : {"", "nimra://hot key", "nimra://x.y", "nimra://\"", "nimra://é", "a\nb"}) {
    EXPECT_FALSE(valid_event_name(bad)) << bad;
  }
}

TEST(BridgeProtocol, KeysCompareWhole) {
  EXPECT_TRUE(keys_equal("abc", "abc"));
  EXPECT_FALSE(keys_equal("abc", "abd"));
  EXPECT_FALSE(keys_equal("abc", "ab"));
  EXPECT_FALSE(keys_equal("", "a"));
  EXPECT_TRUE(keys_equal("", ""));
}

}  // namespace
}  // namespace nimra::fw
