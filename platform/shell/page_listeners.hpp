#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tolmi::shell {

// Where an event goes, or which emits a listener hears: every target, or the one label a
// window or web view carries ("main" names both here).
struct EventTarget {
  std::optional<std::string> label;

  [[nodiscard]] bool is_any() const { return !label; }
  bool operator==(const EventTarget&) const = default;
};

// The page's spelling of a target: absent or null, a label text, {"kind": "Any"}, or
// {"kind": ..., "label": text}.
Result<EventTarget> read_event_target(const nlohmann::json& value);

// One page callback that a page listener calls, with the id its listen call answered.
struct PageHandler {
  std::uint64_t handler = 0;
  std::uint64_t event_id = 0;
  bool operator==(const PageHandler&) const = default;
};

// The page listeners registered through the event group, per window and per document: a
// document that has gone (the window loaded another) keeps none of its listeners.
class PageListeners {
 public:
  std::uint64_t add(std::string_view window_label, std::uint64_t page_id, std::string event,
                    EventTarget target, std::uint64_t handler);
  // Only the calling document's own listener goes; an unknown id changes nothing.
  void remove(std::string_view window_label, std::uint64_t page_id, std::string_view event,
              std::uint64_t event_id);
  // The handlers in that document that hear event sent to `to`, in registration order.
  [[nodiscard]] std::vector<PageHandler> handlers(std::string_view window_label,
                                                  std::uint64_t page_id, std::string_view event,
                                                  const EventTarget& to) const;
  // Drops the listeners of every document of the window other than page_id.
  void forget_other_pages(std::string_view window_label, std::uint64_t page_id);
  void forget_window(std::string_view window_label);

  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string window_label;
    std::uint64_t page_id = 0;
    std::string event;
    EventTarget target;
    std::uint64_t handler = 0;
    std::uint64_t event_id = 0;
  };

  std::vector<Entry> entries_;
  std::uint64_t next_event_id_ = 1;
};

// Whether a listener registered for `target` hears an event sent to `to`.
[[nodiscard]] bool target_hears(const EventTarget& target, const EventTarget& to);

}  // namespace tolmi::shell
