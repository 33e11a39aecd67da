// The record readers over the raw argument text, one table per record: what reads, and the
// exact error for what does not.
#include "lib/record_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace nimra::lib {
namespace {

using capture::Region;
using capture::SelectionPayload;

// One row of a table. T is the record type the reader under test produces, and it can't be
// std::string, because the check tells a record from an error by which alternative the variant
// holds.
template <typename T>
struct Case {
  // Must be well-formed JSON, since a row that fails to parse fails the test before its reader is
  // called.
  const char* json;
  // A string here always means an expected failure, even an empty one, and a T means an expected
  // success.
  std::variant<T, std::string> expected;  // the record, or the exact error text
};

// Parses each row, hands the result to the reader and compares the outcome. The reader must return
// something with ok(), error() and a dereference to T. The function has to return void because the
// ASSERT macros leave it with a bare return, so a fatal failure skips the remaining rows of that
// table, while an EXPECT failure lets them run.
template <typename T, typename Reader>
void check_table(const std::vector<Case<T>>& cases, Reader reader) {
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    // Guards the dereference below, and keeps a typing slip in a row apart from a reader error.
    ASSERT_TRUE(value.ok()) << c.json << ": " << value.error();
    auto read = reader(*value);
    // The expected alternative picks the branch, so a reader that succeeds where an error is due,
    // or the reverse, fails instead of being compared.
    if (std::holds_alternative<std::string>(c.expected)) {
      ASSERT_FALSE(read.ok()) << c.json << " read unexpectedly";
      // The whole text is compared, so rewording a message in the readers means changing the rows
      // here as well.
      EXPECT_EQ(read.error(), std::get<std::string>(c.expected)) << c.json;
    } else {
      ASSERT_TRUE(read.ok()) << c.json << ": " << read.error();
      // Compares through the record's own operator==, so a field is checked only as far as that
      // operator covers it.
      EXPECT_EQ(*read, std::get<T>(c.expected)) << c.json;
    }
  }
}

// Pins the order of checks as well as the messages. Object members are judged in the order
// written: {"x":"one","x":2} fails on the type of the first x, not on the duplicate. Unknown keys
// may even repeat, as "scale" does, and a left-out monitor reads as 0. In arrays a bad element
// wins over a short length: ["a",2] reports the string, not length 2. An integer too big for u32
// is an invalid value, but 18446744073709551616, one past the u64 maximum, is reported as a
// floating point.
TEST(ReadRegion, Table) {
  // The record type is spelled out because it can't be deduced from a nested braced list. Region
  // values are positional: x, y, width, height, monitor.
  check_table<Region>(
      {
          // Object form.
          {R"({"x":1,"y":2,"width":3,"height":4})", Region{1, 2, 3, 4, 0}},
          {R"({"x":1,"y":2,"width":3,"height":4,"monitor":7})", Region{1, 2, 3, 4, 7}},
          {R"({"height":4,"monitor":1,"width":3,"y":2,"x":1})", Region{1, 2, 3, 4, 1}},
          {R"({"x":1,"y":2,"width":3,"height":4,"scale":1.5,"X":"skipped","scale":2})", Region{1, 2, 3, 4, 0}},
          {R"({"x":-2147483648,"y":2147483647,"width":4294967295,"height":0,"monitor":18446744073709551615})",
           Region{INT32_MIN, INT32_MAX, UINT32_MAX, 0, UINT64_MAX}},
          {R"({"x":-0,"y":0,"width":0,"height":0})", Region{0, 0, 0, 0, 0}},
          {R"({})", "missing field `x`"},
          {R"({"x":1})", "missing field `y`"},
          {R"({"x":1,"y":2,"height":4})", "missing field `width`"},
          {R"({"x":1,"y":2,"width":3})", "missing field `height`"},
          {R"({"X":1,"y":2,"width":3,"height":4})", "missing field `x`"},
          {R"({"x":1,"x":2,"y":2,"width":3,"height":4})", "duplicate field `x`"},
          // The duplicate is found when it is met, before its value and before missing keys.
          {R"({"x":1,"x":"two"})", "duplicate field `x`"},
          {R"({"x":"one","x":2})", "invalid type: string \"one\", expected i32"},
          {R"({"x":1,"y":2,"width":3,"height":4,"monitor":0,"monitor":1})", "duplicate field `monitor`"},
          // Integers only as written integers within range.
          {R"({"x":1.5,"y":2,"width":3,"height":4})", "invalid type: floating point `1.5`, expected i32"},
          {R"({"x":10.0,"y":2,"width":3,"height":4})", "invalid type: floating point `10.0`, expected i32"},
          {R"({"x":1e3,"y":2,"width":3,"height":4})", "invalid type: floating point `1e3`, expected i32"},
          {R"({"x":1,"y":2E0,"width":3,"height":4})", "invalid type: floating point `2E0`, expected i32"},
          {R"({"x":2147483648,"y":2,"width":3,"height":4})", "invalid value: integer `2147483648`, expected i32"},
          {R"({"x":-2147483649,"y":2,"width":3,"height":4})", "invalid value: integer `-2147483649`, expected i32"},
          {R"({"x":1,"y":2,"width":-1,"height":4})", "invalid value: integer `-1`, expected u32"},
          {R"({"x":1,"y":2,"width":3,"height":4294967296})", "invalid value: integer `4294967296`, expected u32"},
          {R"({"x":1,"y":2,"width":3,"height":4,"monitor":-1})", "invalid value: integer `-1`, expected u64"},
          {R"({"x":1,"y":2,"width":3,"height":4,"monitor":18446744073709551616})",
           "invalid type: floating point `18446744073709551616`, expected u64"},
          {R"({"x":null,"y":2,"width":3,"height":4})", "invalid type: null, expected i32"},
          {R"({"x":1,"y":2,"width":"3","height":4})", "invalid type: string \"3\", expected u32"},
          {R"({"x":1,"y":2,"width":3,"height":4,"monitor":null})", "invalid type: null, expected u64"},
          {R"({"x":true,"y":2,"width":3,"height":4})", "invalid type: boolean `true`, expected i32"},
          // Array form.
          {"[1,2,3,4,5]", Region{1, 2, 3, 4, 5}},
          {"[10,20,300,200]", Region{10, 20, 300, 200, 0}},
          {"[1,2,3]", "invalid length 3, expected struct Region with 5 elements"},
          {"[]", "invalid length 0, expected struct Region with 5 elements"},
          {"[1,2,3,4,5,6]", "invalid length 6, expected fewer elements in array"},
          {"[\"a\",2]", "invalid type: string \"a\", expected i32"},
          {"[1,2,3,4.5]", "invalid type: floating point `4.5`, expected u32"},
          {"[1,2,3,4,null]", "invalid type: null, expected u64"},
          // Any other kind.
          {"null", "invalid type: null, expected struct Region"},
          {"true", "invalid type: boolean `true`, expected struct Region"},
          {"5", "invalid type: integer `5`, expected struct Region"},
          {"\"region\"", "invalid type: string \"region\", expected struct Region"},
      },
      read_region);
}

// The nested region takes either of its own forms, and its errors come through unchanged, with no
// mention of the outer field. Left-out application, window_title and error become empty strings,
// but an explicit null is rejected. Keys must match exactly, so windowTitle is skipped. In array
// form [5] fails on its element before its length is considered.
TEST(ReadSelectionPayload, Table) {
  // Shared by the rows whose region names no monitor, so its last 0 also checks the default inside
  // a nested region.
  const Region r{1, 2, 3, 4, 0};
  check_table<SelectionPayload>(
      {
          {R"({"image":"iVBOR","region":{"x":1,"y":2,"width":3,"height":4}})",
           SelectionPayload{"iVBOR", r, "", "", ""}},
          {R"({"image":"i","region":[1,2,3,4,9],"application":"a","window_title":"t","error":"e"})",
           SelectionPayload{"i", Region{1, 2, 3, 4, 9}, "a", "t", "e"}},
          {R"({"region":{"x":1,"y":2,"width":3,"height":4},"image":"","windowTitle":"skipped","extra":[1,{}]})",
           SelectionPayload{"", r, "", "", ""}},
          {R"({"image":"i","region":{"x":1,"y":2,"width":3,"height":4},"window_title":"caf\u00e9 \"q\""})",
           SelectionPayload{"i", r, "", "caf\xc3\xa9 \"q\"", ""}},
          {R"({})", "missing field `image`"},
          {R"({"region":{"x":1,"y":2,"width":3,"height":4}})", "missing field `image`"},
          {R"({"image":"i"})", "missing field `region`"},
          {R"({"image":"i","region":{"x":1,"y":2,"width":3}})", "missing field `height`"},
          {R"({"image":"i","region":{"x":1,"y":2,"width":3,"height":4,"x":5}})", "duplicate field `x`"},
          {R"({"image":"i","region":null})", "invalid type: null, expected struct Region"},
          {R"({"image":"i","region":[1,2]})", "invalid length 2, expected struct Region with 5 elements"},
          {R"({"image":"i","region":{"x":1,"y":2,"width":3,"height":4},"application":null})",
           "invalid type: null, expected a string"},
          {R"({"image":null,"region":{"x":1,"y":2,"width":3,"height":4}})", "invalid type: null, expected a string"},
          {R"({"image":5,"region":{"x":1,"y":2,"width":3,"height":4}})",
           "invalid type: integer `5`, expected a string"},
          {R"({"image":"a","image":"b","region":{"x":1,"y":2,"width":3,"height":4}})", "duplicate field `image`"},
          {R"({"image":"i","region":{"x":1,"y":2,"width":3,"height":4},"error":"","error":""})",
           "duplicate field `error`"},
          {R"({"image":"i","region":{"x":1,"y":2,"width":1.0,"height":4}})",
           "invalid type: floating point `1.0`, expected u32"},
          // Array form: 2 to 5 elements.
          {R"(["i",[1,2,3,4]])", SelectionPayload{"i", r, "", "", ""}},
          {R"(["i",[1,2,3,4],"a"])", SelectionPayload{"i", r, "a", "", ""}},
          {R"(["i",{"x":1,"y":2,"width":3,"height":4},"a","t","e"])", SelectionPayload{"i", r, "a", "t", "e"}},
          {R"(["i"])", "invalid length 1, expected struct SelectionPayload with 5 elements"},
          {R"([])", "invalid length 0, expected struct SelectionPayload with 5 elements"},
          {R"(["i",[1,2,3,4],"a","t","e","x"])", "invalid length 6, expected fewer elements in array"},
          {R"([5])", "invalid type: integer `5`, expected a string"},
          {"null", "invalid type: null, expected struct SelectionPayload"},
          {"\"payload\"", "invalid type: string \"payload\", expected struct SelectionPayload"},
          {"false", "invalid type: boolean `false`, expected struct SelectionPayload"},
      },
      read_selection_payload);
}

}  // namespace
}  // namespace nimra::lib
