#pragma once

// The strict readers of the record arguments that pages send: a Region for capture_region and
// a SelectionPayload for finish_selection. Both accept the object form (keys matched exactly,
// unknown keys skipped, a repeated key refused) and the array form (fields by position), take
// integers only as written integers within range, and answer the first error as a text that
// the dispatcher puts into its argument error. The DotPosition reader is the state file's own
// (state/state_file.h), so the file and the argument can never disagree.

#include "capture/records.h"
#include "common/result.h"
#include "common/strict_json.h"

namespace nimra::lib {

// x, y (i32), width, height (u32), all required; monitor (u64) optional, default 0.
Result<capture::Region> read_region(const json::Value& value);

// image (text) and region (Region) required; application, window_title, error texts
// optional, default empty. A region's own errors are answered as they are.
Result<capture::SelectionPayload> read_selection_payload(const json::Value& value);

}  // namespace nimra::lib
