/*
 * Turns capture records into JSON by appending to a string, with append_json_string as the one
 * path for text values. Keys go out unescaped, so they must be plain literals. describe_monitors
 * and respond_capture_region prepare records for the writers: the first from the platform's
 * monitor list, the second from a finished capture, whose error it passes on instead. The
 * functions share no state and need no order of calls.
 */
#include "capture/record_writers.h"

#include <fmt/format.h>

#include <iterator>

namespace nimra::capture {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when it is not one.
size_t utf8_sequence(std::string_view s) {
  // The cast keeps bytes from 0x80 up from reading as negative where char is signed. The first
  // byte is read before any size check, so s must not be empty.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t len;
  uint32_t min;
  uint32_t cp;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2, min = 0x80, cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3, min = 0x800, cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4, min = 0x10000, cp = c & 0x07;
  } else {
    return 0;
  }
  // Checked before the loop, so a sequence cut off by the end of the text is refused rather than
  // read past.
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3f);
  }
  // Bytes e2 82 ac build 0x2, 0x82, then 0x20ac, which passes the minimum of 0x800. Bytes e0 80 af
  // build only 0x2f and are refused as overlong; surrogate halves are refused too.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

void append_key(std::string& out, std::string_view key) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
}

void append_region(std::string& out, const Region& r) {
  fmt::format_to(std::back_inserter(out), R"({{"x":{},"y":{},"width":{},"height":{},"monitor":{}}})", r.x, r.y, r.width,
                 r.height, r.monitor);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Plain printable ASCII goes over in one piece: base64 images are nothing else.
    size_t run = i;
    while (run < text.size()) {
      const unsigned char p = static_cast<unsigned char>(text[run]);
      if (p < 0x20 || p >= 0x80 || p == '"' || p == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      // Back to the loop's bound check: the run may have ended at the end of the text, where
      // text[i] must not be read.
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c < 0x20) {
      switch (c) {
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        default:
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
      }
      ++i;
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (size_t n = utf8_sequence(text.substr(i)); n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.append("\xef\xbf\xbd");  // U+FFFD for a byte that starts no valid sequence
      // Only one byte is skipped, so valid text right after a broken sequence survives: e2 82 41
      // gives two replacement characters and then A.
      ++i;
    }
  }
  out.push_back('"');
}

std::string write_region(const Region& region) {
  std::string out;
  append_region(out, region);
  return out;
}

std::string write_selection_payload(const SelectionPayload& p) {
  std::string out;
  // The extra 160 is for keys, punctuation and the region's numbers. Escapes can need more, and
  // the string then grows by itself.
  out.reserve(p.image.size() + p.application.size() + p.window_title.size() + p.error.size() + 160);
  out.append("{\"image\":");
  append_json_string(out, p.image);
  out.append(",\"region\":");
  append_region(out, p.region);
  out.push_back(',');
  append_key(out, "application");
  append_json_string(out, p.application);
  out.push_back(',');
  append_key(out, "window_title");
  append_json_string(out, p.window_title);
  out.push_back(',');
  append_key(out, "error");
  append_json_string(out, p.error);
  out.push_back('}');
  return out;
}

std::string write_monitor_info(const MonitorInfo& m) {
  // Doubled braces are fmt's escape for a single one. The object opened here is closed by the
  // format call after the name.
  std::string out = fmt::format(R"({{"index":{},"name":)", m.index);
  append_json_string(out, m.name);
  fmt::format_to(std::back_inserter(out), R"(,"x":{},"y":{},"width":{},"height":{},"primary":{}}})", m.x, m.y, m.width,
                 m.height, m.primary);
  return out;
}

std::string write_monitor_infos(const std::vector<MonitorInfo>& infos) {
  std::string out = "[";
  for (size_t i = 0; i < infos.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(write_monitor_info(infos[i]));
  }
  out.push_back(']');
  return out;
}

std::string write_capture_region_result(const CaptureRegionResult& r) {
  std::string out;
  out.reserve(r.image.size() + 64);
  out.append("{\"image\":");
  append_json_string(out, r.image);
  fmt::format_to(std::back_inserter(out), R"(,"width":{},"height":{}}})", r.width, r.height);
  return out;
}

std::vector<MonitorInfo> describe_monitors(const std::vector<Monitor>& monitors) {
  std::vector<MonitorInfo> infos;
  infos.reserve(monitors.size());
  for (size_t i = 0; i < monitors.size(); ++i) {
    const Monitor& m = monitors[i];
    MonitorInfo info;
    info.index = i;
    info.name = m.name.empty() ? "display" : m.name;
    info.x = m.x;
    info.y = m.y;
    // Clamped before the cast, since a width of -5 would otherwise wrap to 4294967291.
    info.width = m.width > 0 ? static_cast<uint32_t>(m.width) : 0;
    info.height = m.height > 0 ? static_cast<uint32_t>(m.height) : 0;
    info.primary = i == 0;
    infos.push_back(std::move(info));
  }
  return infos;
}

Result<std::string> respond_capture_region(Result<std::string> capture, const Region& requested) {
  if (!capture) return error(capture.error());
  CaptureRegionResult result;
  result.image = std::move(capture.value());
  result.width = requested.width;
  result.height = requested.height;
  return write_capture_region_result(result);
}

}  // namespace nimra::capture
