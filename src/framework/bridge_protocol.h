#pragma once

// The small fixed texts and rules of the page bridge, kept apart from GTK so they are tested
// on their own.

#include <optional>
#include <string>
#include <string_view>

namespace nimra::fw {

// Event names: letters, digits, "-", "/", ":" and "_" only, at least one.
bool valid_event_name(std::string_view name);

// The answer to a name that neither the framework nor the shell's command handler takes: the
// name as sent, with backslashes, control characters and lone surrogates written as JSON
// escapes ("\\", "\u0000", "\udfff"), so that the answer is always valid text.
std::string not_found_text(std::string_view command);

// A text of a page's message, read from its JSON form (a JSON string literal as JSON.stringify
// writes it). WebKit's own conversions of a script string to C text stop at U+0000 or at a lone
// surrogate, so "app_status\u0000x" would read as "app_status"; the JSON form spells both out.
// The text comes back as UTF-8 with U+0000 kept and a lone surrogate in its three-byte form,
// which no UTF-8 reader accepts. Nullopt when `json` is not one string literal.
std::optional<std::string> decode_page_text(std::string_view json);

// A command name the shell may look up: valid UTF-8 without U+0000. Any other name is not found.
bool usable_command_name(std::string_view name);

// Standard base64 with its padding and nothing else (a byte body travels so); nullopt otherwise.
std::optional<std::string> decode_base64(std::string_view text);

// An answer on its way to the page: "o" and the JSON value, or "e" and the error text.
std::string encode_success(std::string_view json);
std::string encode_failure(std::string_view message);

// An answer sent once the handler of its message has returned travels to the page as the
// reply's error text, which is C text in UTF-8 (invoke_bridge.cpp says why). The text is
// kLaterAnswerMark and the encoded answer as it stands when that is UTF-8 without U+0000;
// otherwise kLaterAnswerJsonMark and the answer as a JSON string literal, U+0000 and lone
// surrogates (in their three-byte form) written as escapes and a byte that starts no UTF-8
// sequence as U+FFFD. The page script reads both marks; the engine's own failures carry none.
inline constexpr std::string_view kLaterAnswerMark = "answer:";
inline constexpr std::string_view kLaterAnswerJsonMark = "answer-json:";
std::string later_answer_text(std::string_view encoded);

// Compares two keys in time that does not depend on where they first differ.
bool keys_equal(std::string_view a, std::string_view b);

}  // namespace nimra::fw
