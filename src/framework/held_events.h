#pragma once

// The events a page is owed but cannot take yet. A page's application subscribes some time
// after the page starts loading (after its first render, and behind the sign-in gate only
// once the backend has answered), and the shell may hold a hidden window's page back at
// start; a broadcast that comes meanwhile is kept here and handed over, in order and once,
// when the application first subscribes to its name. Once the current document has
// subscribed to a name, later events of it that find no subscription are dropped as usual.
//
// Kept events are bounded: by count, by payload bytes (a selection carries a whole picture)
// and by age (an old push-to-talk start must not start listening minutes later). Beyond the
// count or the bytes the oldest go first; an event larger than the byte bound on its own is
// not kept at all.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nimra::fw {

class HeldEvents {
 public:
  using Payload = std::shared_ptr<const std::string>;
  struct Event {
    std::string name;
    Payload payload;
    int64_t kept_at_us = 0;
  };
  struct Limits {
    size_t count;
    size_t bytes;
    int64_t max_age_us;
  };
  // A page's start-up sees a few small events (hotkeys, voice, route, the dot switch) and at
  // most a selection or two; 64 MiB holds the base64 of an uncompressed RGBA picture of a
  // 3840x2160 desktop (about 44 MB), the largest PNG a selection can make. Two minutes is far
  // longer than a page takes to start against a backend that is slow to answer.
  static constexpr Limits kDefaultLimits{64, size_t{64} << 20, int64_t{120} * 1000 * 1000};

  explicit HeldEvents(Limits limits = kDefaultLimits) : limits_(limits) {}

  // Whether the current document has subscribed to this name since it was loaded.
  bool heard(const std::string& name) const { return heard_.count(name) != 0; }
  // When the current document first subscribed to this name (the `now_us` of that
  // first_subscription); none while it has not.
  std::optional<int64_t> heard_since(const std::string& name) const {
    auto it = heard_.find(name);
    if (it == heard_.end()) return std::nullopt;
    return it->second;
  }
  // Keeps an event the document has not subscribed to yet. False when it was not kept: too
  // large for the bound on its own.
  bool keep(std::string name, Payload payload, int64_t now_us);
  // The document's first subscription to `name`: answers what was kept for it, oldest first,
  // and from now on nothing of that name is kept. Later subscriptions to it get nothing here.
  std::vector<Event> first_subscription(const std::string& name, int64_t now_us);
  // A new document replaces the page. `keep_pending`: the old one never got as far as its
  // bridge (the page was held back or still loading), so what was kept is for the new one.
  void new_document(bool keep_pending);
  void clear();

  size_t size() const { return kept_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  void drop_front();
  void drop_expired(int64_t now_us);

  Limits limits_;
  std::deque<Event> kept_;
  size_t bytes_ = 0;
  std::map<std::string, int64_t> heard_;  // name -> time of the first subscription
};

}  // namespace nimra::fw
