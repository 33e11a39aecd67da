/*
 * Converts and checks the texts that cross between the pages and the shell. Incoming texts are
 * decoded from JSON literals or base64, and names are checked before use; outgoing answers get a
 * one-letter tag and, when sent late, a mark that tells the page how to read the rest. The
 * functions keep no state and can be called in any order. Malformed input to a decoder gives
 * nullopt, never a partial result.
 */
#include "framework/bridge_protocol.h"

#include <fmt/format.h>

#include <cstdint>

#include "common/utf8.h"

namespace nimra::fw {
namespace {

// Reads exactly four hex digits of either case, shifting in four bits for each: "00e9" gives 0xE9.
// Too few characters or any other character gives nullopt.
std::optional<uint32_t> hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    value <<= 4;
    if (c >= '0' && c <= '9') {
      value |= static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value |= static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      value |= static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return value;
}

// The text as a JSON string's content would write it; quotes are escaped only when `quotes`
// (a name shown in a message reads better with its quotes as they are).
std::string escape_text(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t len = utf8_sequence_at(text, i, cp);
    if (len == 0) {
      out += "\ufffd";  // no page sends one (its texts are well-formed), but it is never passed on raw
      // Only the one bad byte is skipped, so reading picks up again at the next byte that starts a
      // sequence.
      ++i;
      continue;
    }
    if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '"' && quotes) {
      out += "\\\"";
    } else if (cp < 0x20) {
      switch (cp) {
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          out += fmt::format("\\u{:04x}", cp);
      }
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      // A surrogate is written as an escape because its three-byte form is not valid UTF-8 and
      // would spoil the whole text.
      out += fmt::format("\\u{:04x}", cp);
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// The value from 0 to 63 of a base64 character, or -1 for any other, which includes "=" and white
// space.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", escape_text(command, false));
}

std::optional<std::string> decode_page_text(std::string_view json) {
  // The length test comes first because a lone quote would pass as both the opening and the
  // closing one.
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return std::nullopt;
  const std::string_view body = json.substr(1, json.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size();) {
    const char c = body[i];
    // A bare quote inside means more than one literal, as in "a","b", and JSON allows no raw
    // control characters in a string.
    if (c == '"' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // A backslash at the very end would have escaped the closing quote, so the literal is not
    // complete.
    if (i + 1 >= body.size()) return std::nullopt;
    const char e = body[i + 1];
    i += 2;
    switch (e) {
      case '"':
        out.push_back('"');
        continue;
      case '\\':
        out.push_back('\\');
        continue;
      case '/':
        out.push_back('/');
        continue;
      case 'b':
        out.push_back('\b');
        continue;
      case 'f':
        out.push_back('\f');
        continue;
      case 'n':
        out.push_back('\n');
        continue;
      case 'r':
        out.push_back('\r');
        continue;
      case 't':
        out.push_back('\t');
        continue;
      case 'u':
        break;
      default:
        return std::nullopt;
    }
    auto unit = hex4(body, i);
    if (!unit) return std::nullopt;
    i += 4;
    uint32_t cp = *unit;
    // A high surrogate joins the next escape only if that is a low one. If not, i stays put: the
    // high one is kept alone and the next turn decodes the second escape by itself.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= body.size() && body[i] == '\\' && body[i + 1] == 'u') {
      if (auto low = hex4(body, i + 2); low && *low >= 0xDC00 && *low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        i += 6;
      }
    }
    append_utf8(out, cp);
  }
  return out;
}

bool usable_command_name(std::string_view name) {
  return name.find('\0') == std::string_view::npos && valid_utf8(name);
}

// Gathers six bits per character and emits a byte whenever eight are there. "QQ==" gives 16 and
// 16, so the byte 65 ("A") with four zero bits left over; "QR==" leaves 0001 and is refused. Empty
// text gives an empty body.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two signs count as padding; a third one reaches base64_value and fails there.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int have = 0;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const int v = base64_value(text[i]);
    if (v < 0) return std::nullopt;
    // At most twelve bits are pending at a time, so older ones can fall off the top of the
    // unsigned value without loss.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      out.push_back(static_cast<char>((bits >> have) & 0xFF));
    }
  }
  // The bits the padding leaves over must be zero, so every body has exactly one spelling.
  if ((bits & ((1u << have) - 1)) != 0) return std::nullopt;
  return out;
}

std::string encode_success(std::string_view json) {
  std::string out;
  out.reserve(json.size() + 1);
  out.push_back('o');
  out.append(json);
  return out;
}

std::string encode_failure(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 1);
  out.push_back('e');
  out.append(message);
  return out;
}

std::string later_answer_text(std::string_view encoded) {
  bool as_it_stands = true;
  for (size_t i = 0; i < encoded.size() && as_it_stands;) {
    uint32_t cp = 0;
    const size_t len = utf8_sequence_at(encoded, i, cp);
    // A length of zero also ends the loop, which otherwise would not move on.
    as_it_stands = len != 0 && cp != 0 && (cp < 0xD800 || cp > 0xDFFF);
    i += len;
  }
  std::string out;
  if (as_it_stands) {
    out.reserve(kLaterAnswerMark.size() + encoded.size());
    out.append(kLaterAnswerMark);
    out.append(encoded);
    return out;
  }
  out.append(kLaterAnswerJsonMark);
  out.push_back('"');
  out.append(escape_text(encoded, true));
  out.push_back('"');
  return out;
}

// Gathers the differences of all bytes before deciding, since a return at the first mismatch would
// make the time depend on its position. Keys of unequal length are refused at once.
bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace nimra::fw
