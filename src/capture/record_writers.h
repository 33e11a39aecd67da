#pragma once

// Compact JSON writers of the capture records (no spaces or line breaks, keys in the records'
// order). The images are base64 text, written into the answer as they are; every other text
// is escaped, and bytes that are not UTF-8 become U+FFFD so the answer is always valid JSON.

#include <string>
#include <string_view>
#include <vector>

#include "capture/records.h"
#include "capture/screen_source.h"
#include "common/result.h"

namespace nimra::capture {

// {"x":..,"y":..,"width":..,"height":..,"monitor":..}, always all five keys.
std::string write_region(const Region& region);
// {"image":..,"region":{..},"application":..,"window_title":..,"error":..}
std::string write_selection_payload(const SelectionPayload& payload);
// {"index":..,"name":..,"x":..,"y":..,"width":..,"height":..,"primary":..}
std::string write_monitor_info(const MonitorInfo& info);
// The list_monitors answer: a JSON array of write_monitor_info objects.
std::string write_monitor_infos(const std::vector<MonitorInfo>& infos);
// {"image":..,"width":..,"height":..}
std::string write_capture_region_result(const CaptureRegionResult& result);

// The list_monitors entries for a monitor list in its order: index i, the monitor's name
// ("display" when the platform gave none), its geometry (negative sizes read as 0) and
// `primary` on the first entry only, whatever the platform calls primary.
std::vector<MonitorInfo> describe_monitors(const std::vector<Monitor>& monitors);

// The capture_region answer: on success the image with the requested (not measured) width and
// height; on failure the capture's error text unchanged.
Result<std::string> respond_capture_region(Result<std::string> capture, const Region& requested);

// Appends `text` as a JSON string literal (quotes included).
void append_json_string(std::string& out, std::string_view text);

}  // namespace nimra::capture
