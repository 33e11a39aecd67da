/*
 * Describes each record as a table of key, required flag and field reader, which json::read_record
 * applies to the value. The field readers write straight into a local record, which is returned
 * only when the whole reading succeeded, so a half-filled one never gets out.
 */
#include "lib/record_readers.h"

namespace nimra::lib {
namespace {

// Wraps a typed reading into a field reader that stores into `out`.
template <typename T, typename Reader>
std::function<Result<void>(const json::Value&)> into(T& out, Reader read) {
  // `out` is held by reference, so the reader must not outlive the record it fills; a failed read
  // leaves the field as it was.
  return [&out, read](const json::Value& v) -> Result<void> {
    auto r = read(v);
    if (!r) return error(r.error());
    out = std::move(*r);
    return {};
  };
}

}  // namespace

Result<capture::Region> read_region(const json::Value& value) {
  capture::Region region;
  // Row order matters, because the array form goes by position: [10, 20, 300, 200, 1] gives x 10,
  // y 20, width 300, height 200, monitor 1.
  auto r = json::read_record(value, "Region",
                             {
                                 {"x", true, into(region.x, json::read_i32)},
                                 {"y", true, into(region.y, json::read_i32)},
                                 {"width", true, into(region.width, json::read_u32)},
                                 {"height", true, into(region.height, json::read_u32)},
                                 {"monitor", false, into(region.monitor, json::read_u64)},
                             });
  if (!r) return error(r.error());
  return region;
}

Result<capture::SelectionPayload> read_selection_payload(const json::Value& value) {
  capture::SelectionPayload payload;
  auto r = json::read_record(value, "SelectionPayload",
                             {
                                 {"image", true, into(payload.image, json::read_string)},
                                 {"region", true, into(payload.region, read_region)},
                                 {"application", false, into(payload.application, json::read_string)},
                                 {"window_title", false, into(payload.window_title, json::read_string)},
                                 {"error", false, into(payload.error, json::read_string)},
                             });
  if (!r) return error(r.error());
  return payload;
}

}  // namespace nimra::lib
