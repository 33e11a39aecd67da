#include "framework/page_script.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

TEST(PageScript, ExposesNothingOutsideTheShellsOwnPages) {
  const auto script = page_script("chat", "k", "d");
  // The first thing the script does is the shell's own-page rule on the real address.
  const auto check = script.find("if (!String(document.URL).startsWith(\"app://localhost\" + '/')) return;");
  ASSERT_NE(check, std::string::npos) << script.substr(0, 800);
  EXPECT_LT(check, script.find("const INVOKE_KEY"));
  EXPECT_LT(check, script.find("'__NIMRA_IPC__'"));
  EXPECT_EQ(script.find("__NIMRA_OWN_ORIGIN__"), std::string::npos);
}

TEST(BridgeProtocol, FixedTextsAndEncodings) {
  EXPECT_EQ(not_found_text("open_chat "), "Command open_chat  not found");
  EXPECT_EQ(not_found_text("x"), "Command x not found");
  EXPECT_EQ(not_found_text("Open_chat"), "Command Open_chat not found");
  EXPECT_EQ(not_found_text("caf\u00e9 \"quoted\" \U0001F600"), "Command caf\u00e9 \"quoted\" \U0001F600 not found");
  // Names that could not be shown as they are: escaped the JSON way, never passed on raw.
  EXPECT_EQ(not_found_text(std::string("app_status\0x", 12)), "Command app_status\\u0000x not found");
  EXPECT_EQ(not_found_text("a\tb\nc\x1f"), "Command a\\tb\\nc\\u001f not found");
  EXPECT_EQ(not_found_text("back\\slash"), "Command back\\\\slash not found");
  EXPECT_EQ(not_found_text("app_status\xed\xbf\xbf"), "Command app_status\\udfff not found");  // lone surrogate
  EXPECT_EQ(not_found_text("\xff\xc3"), "Command \ufffd\ufffd not found");                     // bytes no page sends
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

// The JSON forms that WebKit gives for the page's texts, and the texts the shell reads.
TEST(BridgeProtocol, PageTextsAreReadWhole) {
  struct Case {
    std::string json;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {R"("app_status")", "app_status"},
      {R"("")", ""},
      {R"("app_status\u0000x")", std::string("app_status\0x", 12)},
      {R"("{\"enabled\":true}\u0000garbage")", std::string("{\"enabled\":true}\0garbage", 24)},
      {R"("q\"b\\s\/\b\f\n\r\t")", "q\"b\\s/\b\f\n\r\t"},
      {"\"caf\u00e9 \U0001F600\"", "caf\u00e9 \U0001F600"},  // raw UTF-8 passes as it is
      {R"("\u00e9\u20ac\ud83d\ude00")", "\u00e9\u20ac\U0001F600"},
      // Lone surrogates keep their place, in a form that is not UTF-8.
      {R"("app_status\udfff")", "app_status\xed\xbf\xbf"},
      {R"("\ud800x")", "\xed\xa0\x80x"},
      {R"("\ud800\ud800\udc00")", "\xed\xa0\x80\U00010000"},
      {R"("\udc00\ud800")", "\xed\xb0\x80\xed\xa0\x80"},
      // Not a string literal.
      {R"(app_status)", std::nullopt},
      {R"(")", std::nullopt},
      {R"("a"b")", std::nullopt},
      {R"("a\")", std::nullopt},
      {R"("\x41")", std::nullopt},
      {R"("\u12g4")", std::nullopt},
      {R"("\u12")", std::nullopt},
      {"\"a\nb\"", std::nullopt},  // a raw control character
      {R"(5)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_page_text(c.json), c.text) << c.json;
}

TEST(BridgeProtocol, OnlyWellFormedNamesAreLookedUp) {
  for (const char* good : {"app_status", "open_chat ", "plugin:event|listen", "caf\u00e9", ""}) {
    EXPECT_TRUE(usable_command_name(good)) << good;
  }
  const std::vector<std::string> bad = {
      std::string("app_status\0", 11), std::string("\0", 1), "app_status\xed\xbf\xbf", "\xed\xa0\x80", "\xff", "a\xc3"};
  for (const auto& name : bad) EXPECT_FALSE(usable_command_name(name)) << name;
}

TEST(BridgeProtocol, ByteBodiesAreStrictBase64) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"AAH+/w==", std::string("\x00\x01\xfe\xff", 4)},
      {"AQID", "\x01\x02\x03"},
      {"AQI=", "\x01\x02"},
      {"AQ==", "\x01"},
      {std::string("AQID\0garbage", 12), std::nullopt},  // anything after the body
      {"AQID\n", std::nullopt},
      {"AQ I=", std::nullopt},
      {"AQI", std::nullopt},
      {"A===", std::nullopt},
      {"AQ=A", std::nullopt},
      {"AR==", std::nullopt},  // bits the padding drops must be zero
      {"AQ-_", std::nullopt},  // the URL alphabet is another encoding
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

TEST(PageScript, ReadsBothMarksOfAnAnswerSentAsText) {
  const auto script = page_script("chat", "k", "d");
  EXPECT_NE(script.find("const LATER = \"answer:\";"), std::string::npos);
  EXPECT_NE(script.find("const LATER_JSON = \"answer-json:\";"), std::string::npos);
  EXPECT_EQ(script.find("__NIMRA_LATER"), std::string::npos);
}

TEST(BridgeProtocol, AnAnswerSentAsTextIsCTextThatKeepsEveryCharacter) {
  struct Case {
    std::string encoded;
    std::string text;
  };
  const std::vector<Case> cases = {
      {R"(o{"a":[1,"x"]})", R"(answer:o{"a":[1,"x"]})"},
      {"o", "answer:o"},
      {"ecaf\u00e9 \"quoted\" \\ line\nnext \U0001F600", "answer:ecaf\u00e9 \"quoted\" \\ line\nnext \U0001F600"},
      // What C text in UTF-8 cannot hold goes as a JSON string literal.
      {std::string("ea\0b", 4), R"(answer-json:"ea\u0000b")"},
      {"e\"q\" \\ \xED\xBF\xBF tab\t", R"(answer-json:"e\"q\" \\ \udfff tab\t")"},
      {"e\xED\xBF\xBF\xED\xA0\x80", R"(answer-json:"e\udfff\ud800")"},
      // A byte that starts no UTF-8 sequence comes from no page and is not passed on raw.
      {"e\xff!", "answer-json:\"e\ufffd!\""},
  };
  for (const auto& c : cases) {
    const auto text = later_answer_text(c.encoded);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(text.find('\0'), std::string::npos);
    if (text.starts_with(kLaterAnswerJsonMark) && c.encoded.find('\xff') == std::string::npos) {
      // The page reads the literal back to the very text that was sent.
      EXPECT_EQ(decode_page_text(std::string_view(text).substr(kLaterAnswerJsonMark.size())), c.encoded) << text;
    }
  }
}

}  // namespace
}  // namespace nimra::fw
