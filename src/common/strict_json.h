#pragma once

// A strict JSON reader for the places where the text itself matters: the state file and the
// record arguments of commands. Unlike a general parser it keeps every object member in order,
// duplicates included, and keeps each number as written, so that callers can refuse a repeated
// key, a fraction or an exponent where only an integer will do. Errors read like a typed JSON
// deserialiser's ("missing field `x`", "invalid type: null, expected struct Region").

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace nimra::json {

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // a string's content, or a number exactly as written
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  // True for a number written without fraction or exponent.
  bool is_integer() const;
};

// One JSON value followed by nothing but space, tab, line feed and carriage return. The text
// must be valid UTF-8; a byte-order mark is not whitespace.
Result<Value> parse(std::string_view text);

// The typed readings. Integers take only numbers written as integers within range.
Result<bool> read_bool(const Value& v);
Result<int32_t> read_i32(const Value& v);
Result<uint32_t> read_u32(const Value& v);
Result<uint64_t> read_u64(const Value& v);
Result<double> read_f64(const Value& v);  // any number; integers become floats
Result<std::string> read_string(const Value& v);

// Error texts.
std::string unexpected(const Value& v);  // "null", "boolean `true`", "integer `5`", ...
std::string invalid_type(const Value& v, std::string_view expected);
std::string invalid_length(size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);

// A record read from an object (members by key, unknown keys skipped, a repeated key an error
// when met, missing required keys reported in field order) or from an array (the fields by
// position; too few for the required fields or more than the record has are length errors).
struct Field {
  std::string_view name;
  bool required;
  // Reads the value into the caller's record; answers an error text or success.
  std::function<Result<void>(const Value&)> read;
};

// `record` names the struct in errors: "Region" gives "struct Region" and
// "struct Region with 5 elements".
Result<void> read_record(const Value& v, std::string_view record, std::span<const Field> fields);
inline Result<void> read_record(const Value& v, std::string_view record, std::initializer_list<Field> fields) {
  return read_record(v, record, std::span<const Field>(fields.begin(), fields.size()));
}

}  // namespace nimra::json
