#pragma once

// Per-user folders that only their owner may enter (browser storage holds the user's tokens).

#include <filesystem>

#include "common/result.h"

namespace nimra::fw {

// Creates `dir` (and missing parents with the usual mode) and leaves it at mode 0700. An
// existing folder of ours is narrowed to 0700; a path that is not a folder, or a folder owned
// by someone else, is refused.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// The same rule for a folder that must already exist (nothing is created): refused when it is
// missing, not a folder or another user's, and narrowed to 0700 when it is ours. A link is
// refused too unless `links` says to follow it, when its target is held to the rule instead.
enum class Links { Refuse, Follow };
Result<void> check_private_dir(const std::filesystem::path& dir, Links links = Links::Refuse);

// A folder the user chose, such as the target of a link they made: refused when it is missing,
// not a folder, another user's, or one that anyone but its owner may write to (they could put
// their own file in place of ours). Its mode is never changed: it is not ours to narrow.
Result<void> check_users_dir(const std::filesystem::path& dir);

// $XDG_DATA_HOME or ~/.local/share, and $XDG_CACHE_HOME or ~/.cache: absolute paths only, as
// the base-directory rules say; a relative value is ignored.
std::filesystem::path user_data_dir();
std::filesystem::path user_cache_dir();

}  // namespace nimra::fw
