/*
 * Checks the strict JSON reader from raw text up to typed records. parse turns text into a tree of
 * Value or an error, the read_ functions turn one Value into a C++ value or an error text, and
 * read_record runs such readings field by field over an object or array. Two helpers carry this
 * through the tests: one parses a text known to be good, the other goes the whole way from text to
 * a small struct. Error texts are compared in full, so changing a word in one of them fails a test
 * here.
 */
#include "common/strict_json.h"

#include <gtest/gtest.h>

#include <optional>

namespace nimra::json {
namespace {

TEST(StrictJson, AcceptsWellFormedDocuments) {
  for (const char* text :
       {"{}", "[]", " \t\r\n{\"a\":1} \n", "null", "true", "-0", "1.5e-3", "\"\\u00e9\\ud83d\\ude00\"",
        "[1,[2,[3]],{\"k\":\"v\"}]", "{\"a\":1,\"a\":2}", "\"caf\xc3\xa9\""}) {
    EXPECT_TRUE(parse(text).ok()) << text;
  }
}

TEST(StrictJson, RefusesWhatALenientParserWouldTake) {
  // The less obvious ones: a byte order mark before the document, a raw newline inside a string,
  // surrogate escapes without their partner, and bytes that are not valid UTF-8. Among those, c0
  // af is an overlong form of "/" and ed a0 80 encodes the surrogate U+D800.
  for (const char* text : {"",
                           " ",
                           "\xef\xbb\xbf{}",
                           "{} x",
                           "{},",
                           "[1,]",
                           "{\"a\":1,}",
                           "{'a':1}",
                           "{a:1}",
                           "01",
                           "1.",
                           ".5",
                           "+1",
                           "1e",
                           "-",
                           "NaN",
                           "Infinity",
                           "\"\\x\"",
                           "\"a\nb\"",
                           "\"\\ud800\"",
                           "\"\\udc00\"",
                           "\"\\ud800\\u0041\"",
                           "\"\xff\"",
                           "\"\xc0\xaf\"",
                           "\"\xed\xa0\x80\"",
                           "// c\n{}",
                           "[1 2]",
                           "{\"a\" 1}",
                           "nul",
                           "tru"}) {
    EXPECT_FALSE(parse(text).ok()) << text;
  }
}

TEST(StrictJson, KeepsMembersInOrderWithDuplicatesAndNumbersAsWritten) {
  auto v = parse(R"({"b":1e3,"a":10.0,"b":-7})");
  ASSERT_TRUE(v.ok());
  // Both "b" members are kept, so a later step can still see the duplicate.
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].first, "b");
  EXPECT_EQ(v->members[0].second.text, "1e3");
  // is_integer goes by the spelling: 1e3 equals 1000 but is written with an exponent. The text is
  // kept as it was, which is why 10.0 below does not become 10.
  EXPECT_FALSE(v->members[0].second.is_integer());
  EXPECT_EQ(v->members[1].second.text, "10.0");
  EXPECT_TRUE(v->members[2].second.is_integer());
}

TEST(StrictJson, RefusesDeepNestingInsteadOfOverflowingTheStack) {
  // The brackets are never closed, so an error is due in any case; what counts is that parse
  // returns one rather than recursing until the stack runs out.
  std::string deep(100000, '[');
  EXPECT_FALSE(parse(deep).ok());
  // Ordinary depth must stay readable: a nesting limit may not fall below 100 levels.
  std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse(ok).ok());
}

// Takes any JSON text, not just numbers, but it must be one that parses: the result is
// dereferenced without a check.
Value number(const char* text) {
  return *parse(text);
}

TEST(StrictJson, IntegerReadingsTakeOnlyWholeNumbersInRange) {
  // One text with the reading expected from each integer type; nullopt means that type must refuse
  // it.
  struct Case {
    const char* text;
    std::optional<int64_t> i32;
    std::optional<uint64_t> u32;
    std::optional<uint64_t> u64;
  };
  // The rows sit on the edges of the types: 2147483648 is one past the i32 maximum but fits u32,
  // 4294967296 is 2^32 and fits only u64, and 18446744073709551616 is 2^64 and fits none. 10.0 and
  // 1e3 are whole in value but refused for their spelling.
  const Case cases[] = {
      {"0", 0, 0u, 0u},
      {"-2147483648", -2147483648LL, std::nullopt, std::nullopt},
      {"2147483647", 2147483647, 2147483647u, 2147483647u},
      {"2147483648", std::nullopt, 2147483648u, 2147483648u},
      {"4294967296", std::nullopt, std::nullopt, 4294967296u},
      {"18446744073709551615", std::nullopt, std::nullopt, 18446744073709551615u},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
      {"-1", -1, std::nullopt, std::nullopt},
      {"10.0", std::nullopt, std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt, std::nullopt},
      {"\"5\"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const Value v = number(c.text);
    auto i = read_i32(v);
    EXPECT_EQ(i.ok(), c.i32.has_value()) << c.text;
    // Values are compared only when both sides have one; a disagreement has already been reported
    // by the line above, and dereferencing an empty side would be undefined.
    if (i.ok() && c.i32) {
      EXPECT_EQ(*i, *c.i32) << c.text;
    }
    auto u = read_u32(v);
    EXPECT_EQ(u.ok(), c.u32.has_value()) << c.text;
    if (u.ok() && c.u32) {
      EXPECT_EQ(*u, *c.u32) << c.text;
    }
    auto w = read_u64(v);
    EXPECT_EQ(w.ok(), c.u64.has_value()) << c.text;
    if (w.ok() && c.u64) {
      EXPECT_EQ(*w, *c.u64) << c.text;
    }
  }
}

TEST(StrictJson, ErrorTextsNameWhatWasFoundAndWhatWasExpected) {
  // "invalid type" means the wrong kind of value, "invalid value" an integer of the right kind
  // outside the range, as with -1 for u32 below.
  EXPECT_EQ(read_i32(number("1.5")).error(), "invalid type: floating point `1.5`, expected i32");
  EXPECT_EQ(read_u32(number("-1")).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(read_i32(number("3000000000")).error(), "invalid value: integer `3000000000`, expected i32");
  EXPECT_EQ(read_bool(number("null")).error(), "invalid type: null, expected a boolean");
  EXPECT_EQ(read_string(number("true")).error(), "invalid type: boolean `true`, expected a string");
  // The string found is quoted with its escapes put back, so the inner quote shows as \".
  EXPECT_EQ(read_bool(number("\"a\\\"b\"")).error(), "invalid type: string \"a\\\"b\", expected a boolean");
  EXPECT_EQ(read_string(number("[1]")).error(), "invalid type: sequence, expected a string");
  EXPECT_EQ(read_f64(number("{}")).error(), "invalid type: map, expected f64");
  // Unlike the integer readings, read_f64 takes both spellings: 7 as well as -1.25e2.
  EXPECT_DOUBLE_EQ(*read_f64(number("7")), 7.0);
  EXPECT_DOUBLE_EQ(*read_f64(number("-1.25e2")), -125.0);
  // 1e999 is beyond the largest double, about 1.8e308, and must be refused rather than become
  // infinity.
  EXPECT_FALSE(read_f64(number("1e999")).ok());
}

// A three-field record like the ones the shell reads: two required integers, one optional text.
struct Sample {
  int32_t a = 0;
  int32_t b = 0;
  // The default tells a field that was never read from one read as text.
  std::string note = "unset";
};

// Errors of parse and of the field readings are passed on unchanged. The setters write into the
// local s, so a record that fails halfway is dropped and the caller never sees it partly filled.
Result<Sample> read_sample(const char* text) {
  auto v = parse(text);
  if (!v) return Error{v.error()};
  Sample s;
  // The flag says whether the field is required. The order of this list is also the order of the
  // elements when the record comes as an array.
  auto r = read_record(*v, "Sample",
                       {{"a", true,
                         [&](const Value& x) -> Result<void> {
                           auto n = read_i32(x);
                           if (!n) return Error{n.error()};
                           s.a = *n;
                           return {};
                         }},
                        {"b", true,
                         [&](const Value& x) -> Result<void> {
                           auto n = read_i32(x);
                           if (!n) return Error{n.error()};
                           s.b = *n;
                           return {};
                         }},
                        {"note", false, [&](const Value& x) -> Result<void> {
                           auto t = read_string(x);
                           if (!t) return Error{t.error()};
                           s.note = *t;
                           return {};
                         }}});
  if (!r) return Error{r.error()};
  return s;
}

TEST(StrictJson, RecordsFromObjectsAndArrays) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  };
  // Members are read in the order written and the first problem wins: {"a":1.5,"a":2} reports the
  // bad 1.5 before the duplicate is reached, and ["x"] reports its element before its length.
  // Unknown members are skipped. An optional field may be absent, but a null is still handed to
  // its setter, which refuses it.
  const Case cases[] = {
      {R"({"a":1,"b":2})", nullptr},
      {R"({"b":2,"a":1,"extra":{"deep":[1,2]},"note":"n"})", nullptr},
      {R"([1,2])", nullptr},
      {R"([1,2,"n"])", nullptr},
      {R"({"a":1})", "missing field `b`"},
      {R"({})", "missing field `a`"},
      {R"({"a":1,"a":2,"b":3})", "duplicate field `a`"},
      {R"({"a":1.5,"a":2})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"a":1,"b":2,"note":null})", "invalid type: null, expected a string"},
      {R"([1])", "invalid length 1, expected struct Sample with 3 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 3 elements"},
      {R"([1,2,"n",4])", "invalid length 4, expected fewer elements in array"},
      {R"(["x"])", "invalid type: string \"x\", expected i32"},
      {R"(null)", "invalid type: null, expected struct Sample"},
      {R"(7)", "invalid type: integer `7`, expected struct Sample"},
  };
  for (const auto& c : cases) {
    auto s = read_sample(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(s.ok()) << c.text << ": " << (s.ok() ? "" : s.error());
    } else {
      ASSERT_FALSE(s.ok()) << c.text;
      EXPECT_EQ(s.error(), c.error) << c.text;
    }
  }
  // Object members are matched by name, so their order in the text does not matter.
  auto full = read_sample(R"({"note":"hi","b":-2,"a":9})");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->a, 9);
  EXPECT_EQ(full->b, -2);
  EXPECT_EQ(full->note, "hi");
  EXPECT_EQ(read_sample("[1,2]")->note, "unset");
}

}  // namespace
}  // namespace nimra::json
