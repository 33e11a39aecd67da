#pragma once

// The events a page is owed but cannot take yet. A page's application subscribes some time
// after the page starts loading (after its first render), and the shell may hold a hidden
// window's page back at start; a broadcast that comes meanwhile is kept here and handed over
// once the application has subscribed to its name.
//
// Only while the page starts: once its application says it has made the subscriptions it
// makes as it starts (or the time for that has run out), what is still kept is handed to the
// names it subscribed to and the rest let go, and nothing is kept for it any more. A page
// that has started never wants an event of a name it did not subscribe to.
//
// Kept events are handed over in the order they were sent, across names: an event waits for
// the subscription of every event kept before it (or for the end of the start), so a panel
// whose voice subscription comes before its root's hotkey one still sees the hotkey first.
//
// An act (a hotkey press) that no page at all had subscribed to when it was sent is kept by
// every page that starts, with one claim: the first page to hand it over takes it, and the
// others let it go. A press is acted on once, never again by each page that loads later.
//
// Kept events are bounded: by count, by payload bytes (a selection carries a whole picture)
// and by age (an old push-to-talk start must not start listening minutes later), the age on a
// timer of the owner's. Beyond the count or the bytes the oldest go first; an event larger
// than the byte bound on its own is not kept at all.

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
  // Shared by every page that keeps the same act; true once one of them has handed it over.
  using Claim = std::shared_ptr<bool>;
  struct Event {
    std::string name;
    Payload payload;
    int64_t kept_at_us = 0;
    Claim claim;  // empty for state (a route, the voice switch, a selection, a look)
  };
  struct Limits {
    size_t count;
    size_t bytes;
    int64_t max_age_us;
  };
  // A page's start-up sees a few small events (hotkeys, voice, route, the dot switch) and at
  // most a selection or two; 64 MiB holds the base64 of an uncompressed RGBA picture of a
  // 3840x2160 desktop (about 44 MB), the largest PNG a selection can make. Twenty seconds is
  // longer than a hidden page waits at start (ten seconds at most) and then takes to start,
  // and short enough that a page that is never shown does not hold a picture for long.
  static constexpr Limits kDefaultLimits{64, size_t{64} << 20, int64_t{20} * 1000 * 1000};

  explicit HeldEvents(Limits limits = kDefaultLimits) : limits_(limits) {}

  // Whether the current document has subscribed to this name since it was loaded.
  bool heard(const std::string& name) const { return heard_.count(name) != 0; }
  // When the current document first subscribed to this name (the `now_us` of that
  // subscribed()); none while it has not.
  std::optional<int64_t> heard_since(const std::string& name) const {
    auto it = heard_.find(name);
    if (it == heard_.end()) return std::nullopt;
    return it->second;
  }
  // Whether the current document's application has said it has started (or ran out of time).
  bool started() const { return started_; }
  // Whether an event of this name sent now, which the page has no subscription for, is kept:
  // only while the page starts, and not for a name it subscribed to and ended.
  bool keeps(const std::string& name) const { return !started_ && !heard(name); }
  // Whether events are waiting to be handed over: one sent now, even of a name the page has
  // subscribed to, goes behind them.
  bool waiting() const { return !kept_.empty(); }

  // Keeps an event (behind those kept before it). False when it was not kept: too large for
  // the bound on its own, or the page has started.
  bool keep(std::string name, Payload payload, int64_t now_us, Claim claim = {});
  // The document subscribed to `name`. Answers what can be handed over now, oldest first:
  // kept events up to the first of a name not subscribed to yet. Acts another page has taken
  // are let go on the way.
  std::vector<Event> subscribed(const std::string& name, int64_t now_us);
  // What can be handed over now, as subscribed() (after keep() of an event the page wants).
  std::vector<Event> ready(int64_t now_us);
  // The document's application has made its subscriptions, or the time for them ran out:
  // answers every kept event of a name it subscribed to, oldest first, lets go the rest, and
  // keeps nothing from now on.
  std::vector<Event> start(int64_t now_us);
  // A new document replaces the page. `keep_pending`: the old one never got as far as its
  // bridge (the page was held back or still loading), so what was kept is for the new one.
  void new_document(bool keep_pending);
  void clear();
  // Lets go what is older than the age bound.
  void drop_expired(int64_t now_us);
  // When the oldest kept event passes the age bound; none when nothing is kept.
  std::optional<int64_t> next_expiry_us() const;

  size_t size() const { return kept_.size(); }
  size_t bytes() const { return bytes_; }

 private:
  void drop_front();
  std::vector<Event> hand_over(bool all);

  Limits limits_;
  std::deque<Event> kept_;
  size_t bytes_ = 0;
  std::map<std::string, int64_t> heard_;  // name -> time of the first subscription
  bool started_ = false;
};

}  // namespace nimra::fw
