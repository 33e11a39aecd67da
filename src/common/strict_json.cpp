/*
 * Turns JSON text into a tree of values, then reads typed integers, floats, strings and records
 * out of that tree. Parsing runs in one forward pass by recursive descent, and the first error
 * ends it. Numbers stay as their source text in the tree, so range and type are judged later by
 * the reader that knows the wanted type. Failures travel as message text: syntax errors carry a
 * line and column, while reader errors name the value found and the type expected.
 */
#include "common/strict_json.h"

#include "common/utf8.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace nimra::json {
namespace {

// The root value has depth 0 and each array or object adds one, so a value at depth 129 is
// refused. This bounds the call stack on deeply nested input.
constexpr int kMaxDepth = 128;

bool is_ws(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Recursive descent over a view of the text, with pos_ as the single cursor shared by the methods.
// Each method starts on the first byte of its construct and, on success, leaves pos_ just past the
// last one. The view must stay valid while parsing, but the resulting values own copies of their
// text.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  Result<Value> document() {
    skip_ws();
    Value v;
    if (auto r = value(v, 0); !r) return Error{r.error()};
    skip_ws();
    // Only whitespace may follow the root value, so `1 2` fails here at the 2.
    if (pos_ != s_.size()) return fail("trailing characters");
    return v;
  }

 private:
  Error fail(std::string_view what) const {
    // Line and column of the offending byte, counted the way editors do.
    size_t line = 1, col = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    return Error{fmt::format("{} at line {} column {}", what, line, col)};
  }

  void skip_ws() {
    while (pos_ < s_.size() && is_ws(s_[pos_])) ++pos_;
  }

  bool literal(std::string_view word) {
    // substr shortens itself at the end of the text, so a cut-off word such as `nul` compares
    // unequal instead of reading past the end. What follows the word is left to the caller:
    // `nullx` fails later as trailing characters.
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Picks the parser from the first byte, which has to be non-whitespace because no case skips it.
  // On failure `out` may be half filled, and document() then drops the whole tree.
  Result<void> value(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    if (pos_ >= s_.size()) return fail("EOF while parsing a value");
    switch (s_[pos_]) {
      case 'n':
        if (!literal("null")) return fail("expected value");
        out.kind = Value::Kind::Null;
        return {};
      case 't':
        if (!literal("true")) return fail("expected value");
        out.kind = Value::Kind::Bool;
        out.boolean = true;
        return {};
      case 'f':
        if (!literal("false")) return fail("expected value");
        out.kind = Value::Kind::Bool;
        out.boolean = false;
        return {};
      case '"':
        out.kind = Value::Kind::String;
        return string(out.text);
      case '[':
        return array(out, depth);
      case '{':
        return object(out, depth);
      default:
        if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return number(out);
        return fail("expected value");
    }
  }

  // Checks the grammar by hand and converts nothing. Keeping the text lets a 64-bit integer reach
  // its reader without being rounded through a double.
  Result<void> number(Value& out) {
    const size_t start = pos_;
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    if (s_[pos_] == '-') ++pos_;
    if (!digit()) return fail("invalid number");
    if (s_[pos_] == '0') {
      ++pos_;
      // A leading zero must stand alone: `0`, `-0` and `0.5` pass, `01` does not.
      if (digit()) return fail("invalid number");
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      // The point needs a digit on both sides, so `1.` fails here and `.5` never gets as far as
      // number().
      if (!digit()) return fail("invalid number");
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) return fail("invalid number");
      while (digit()) ++pos_;
    }
    out.kind = Value::Kind::Number;
    out.text = std::string(s_.substr(start, pos_ - start));
    return {};
  }

  // Reads exactly four hex digits, shifting each into the low four bits: `00e9` gives 0xE9. The
  // length check up front lets the loop index without testing the end again.
  Result<uint32_t> hex4() {
    if (pos_ + 4 > s_.size()) return fail("EOF while parsing a string");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return fail("invalid escape");
      }
    }
    return v;
  }

  // Appends the decoded text to `out`, copying unescaped runs byte by byte. Multi-byte characters
  // can pass through unexamined because parse() has already validated the UTF-8.
  Result<void> string(std::string& out) {
    ++pos_;  // opening quote
    out.clear();
    while (true) {
      if (pos_ >= s_.size()) return fail("EOF while parsing a string");
      char c = s_[pos_];
      if (c == '"') {
        ++pos_;
        return {};
      }
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
      // refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return fail("control character found while parsing a string");
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (pos_ >= s_.size()) return fail("EOF while parsing a string");
      char e = s_[pos_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return Error{hi.error()};
          uint32_t cp = *hi;
          // Half of a surrogate pair is no character and has no valid UTF-8 form, so a low half is
          // accepted only directly after a high one.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.substr(pos_, 2) != "\\u") return fail("lone leading surrogate in hex escape");
            pos_ += 2;
            auto lo = hex4();
            if (!lo) return Error{lo.error()};
            if (*lo < 0xDC00 || *lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return fail("invalid escape");
      }
    }
  }

  Result<void> array(Value& out, int depth) {
    out.kind = Value::Kind::Array;
    ++pos_;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return {};
    }
    while (true) {
      skip_ws();
      Value item;
      // After a comma a value is required, so `[1,]` fails here with "expected value" at the
      // bracket.
      if (auto r = value(item, depth + 1); !r) return r;
      out.items.push_back(std::move(item));
      skip_ws();
      if (pos_ >= s_.size()) return fail("EOF while parsing a list");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return {};
      }
      return fail("expected `,` or `]`");
    }
  }

  Result<void> object(Value& out, int depth) {
    out.kind = Value::Kind::Object;
    ++pos_;
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return {};
    }
    while (true) {
      skip_ws();
      if (pos_ >= s_.size()) return fail("EOF while parsing an object");
      // This also catches a trailing comma, since `{"a":1,}` arrives here at the closing brace.
      if (s_[pos_] != '"') return fail("key must be a string");
      std::string key;
      if (auto r = string(key); !r) return r;
      skip_ws();
      if (pos_ >= s_.size() || s_[pos_] != ':') return fail("expected `:`");
      ++pos_;
      skip_ws();
      Value member;
      if (auto r = value(member, depth + 1); !r) return r;
      // Members keep document order and repeated keys are all stored; read_record() is what
      // rejects a repeated field.
      out.members.emplace_back(std::move(key), std::move(member));
      skip_ws();
      if (pos_ >= s_.size()) return fail("EOF while parsing an object");
      if (s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (s_[pos_] == '}') {
        ++pos_;
        return {};
      }
      return fail("expected `,` or `}`");
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

// The number as a whole integer: signed when negative, else unsigned. Fails for fractions,
// exponents and values beyond 64 bits (those are read as floats, as a typed reader would).
struct Integer {
  bool negative;
  int64_t i;
  uint64_t u;
};

// Converts only when the whole text is consumed and fits. `-0` comes back as non-negative with u =
// 0, so unsigned readers accept it too.
std::optional<Integer> integer_of(const Value& v) {
  if (v.kind != Value::Kind::Number || !v.is_integer()) return std::nullopt;
  const char* first = v.text.data();
  const char* last = first + v.text.size();
  if (v.text[0] == '-') {
    int64_t i = 0;
    auto [p, ec] = std::from_chars(first, last, i);
    if (ec != std::errc() || p != last) return std::nullopt;
    return Integer{i < 0, i, 0};
  }
  uint64_t u = 0;
  auto [p, ec] = std::from_chars(first, last, u);
  if (ec != std::errc() || p != last) return std::nullopt;
  return Integer{false, 0, u};
}

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

// Separates two failures: `1.5` or an integer beyond 64 bits is an invalid type, while an integer
// outside T is an invalid value. For uint32_t, 4294967296 exceeds the maximum by one and is
// refused.
template <typename T>
Result<T> read_integer(const Value& v, std::string_view type) {
  if (v.kind != Value::Kind::Number) return error(invalid_type(v, type));
  auto n = integer_of(v);
  if (!n) return error(invalid_type(v, type));
  if (n->negative) {
    // For unsigned T the minimum is 0, so this one test turns away every negative number.
    if (n->i < static_cast<int64_t>(std::numeric_limits<T>::min())) {
      return error(fmt::format("invalid value: integer `{}`, expected {}", n->i, type));
    }
    return static_cast<T>(n->i);
  }
  if (n->u > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
    return error(fmt::format("invalid value: integer `{}`, expected {}", n->u, type));
  }
  return static_cast<T>(n->u);
}

}  // namespace

// Goes by spelling, not by value: `1e3` and `1.0` are whole numbers yet count as floating point.
bool Value::is_integer() const {
  return kind == Kind::Number && text.find_first_of(".eE") == std::string::npos;
}

Result<Value> parse(std::string_view text) {
  if (!valid_utf8(text)) return error("invalid UTF-8");
  return Parser(text).document();
}

std::string unexpected(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return v.boolean ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Number:
      if (auto n = integer_of(v)) {
        return n->negative ? fmt::format("integer `{}`", n->i) : fmt::format("integer `{}`", n->u);
      }
      // Integers too large for 64 bits also end up here and are described as floating point, with
      // their original digits.
      return fmt::format("floating point `{}`", v.text);
    case Value::Kind::String:
      return "string " + quoted(v.text);
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(v), expected);
}

std::string invalid_length(size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view name) {
  return fmt::format("missing field `{}`", name);
}
std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

Result<bool> read_bool(const Value& v) {
  if (v.kind != Value::Kind::Bool) return error(invalid_type(v, "a boolean"));
  return v.boolean;
}

Result<int32_t> read_i32(const Value& v) {
  return read_integer<int32_t>(v, "i32");
}
Result<uint32_t> read_u32(const Value& v) {
  return read_integer<uint32_t>(v, "u32");
}
Result<uint64_t> read_u64(const Value& v) {
  return read_integer<uint64_t>(v, "u64");
}

Result<double> read_f64(const Value& v) {
  if (v.kind != Value::Kind::Number) return error(invalid_type(v, "f64"));
  double d = 0;
  auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // A literal beyond the double range is not a number this reader can hold.
    return error(fmt::format("number out of range: {}", v.text));
  }
  if (ec != std::errc() || p != v.text.data() + v.text.size()) return error(invalid_type(v, "f64"));
  return d;
}

Result<std::string> read_string(const Value& v) {
  if (v.kind != Value::Kind::String) return error(invalid_type(v, "a string"));
  return v.text;
}

// Accepts a record as an object matched by name or as an array matched by position in `fields`.
// Fields are read as they are met, so readers that ran before an error have already taken effect.
Result<void> read_record(const Value& v, std::string_view record, std::span<const Field> fields) {
  const std::string name = fmt::format("struct {}", record);
  if (v.kind == Value::Kind::Object) {
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, member] : v.members) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != key) continue;
        if (seen[i]) return error(duplicate_field(key));
        seen[i] = true;
        if (auto r = fields[i].read(member); !r) return r;
        break;
      }
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required && !seen[i]) return error(missing_field(fields[i].name));
    }
    return {};
  }
  if (v.kind == Value::Kind::Array) {
    for (size_t i = 0; i < fields.size(); ++i) {
      // A short array may leave out optional fields at its end. With three required fields and two
      // items, i = 2 reports length 2 against 3 elements.
      if (i >= v.items.size()) {
        if (fields[i].required) {
          return error(invalid_length(i, fmt::format("{} with {} elements", name, fields.size())));
        }
        continue;
      }
      if (auto r = fields[i].read(v.items[i]); !r) return r;
    }
    // Checked after the reads, so a bad element is reported ahead of a surplus one.
    if (v.items.size() > fields.size()) return error(invalid_length(v.items.size(), "fewer elements in array"));
    return {};
  }
  return error(invalid_type(v, name));
}

}  // namespace nimra::json
