/*
 * Keeps page event listeners in one flat vector, each entry keyed by window label, page id and
 * event name, and reads a page's target spelling into an EventTarget. Each add takes the next id
 * from a counter that the shown code never resets, so ids differ across windows and pages.
 * Removal, lookup and both forget calls are linear scans that keep the order of the remaining
 * entries.
 */
#include "shell/page_listeners.hpp"

#include <algorithm>
#include <utility>

namespace tolmi::shell {

Result<EventTarget> read_event_target(const nlohmann::json& value) {
  if (value.is_null()) return EventTarget{};
  if (value.is_string()) {
    auto label = value.get<std::string>();
    // An empty label is refused, since the empty label has no meaning of its own here.
    if (label.empty()) return make_error("target: a label must not be empty");
    return EventTarget{std::move(label)};
  }
  if (!value.is_object()) return make_error("target: expected a label or a target object");
  const auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) {
    return make_error("target: the object needs a text \"kind\"");
  }
  const auto label = value.find("label");
  if (label == value.end() || label->is_null()) {
    // Kinds Any and App without a label mean every target, while any other kind needs a label. A
    // label given with kind Any is still taken as that one label.
    if (*kind == "Any" || *kind == "App") return EventTarget{};
    return make_error("target: kind " + kind->get<std::string>() + " needs a \"label\"");
  }
  if (!label->is_string() || label->get_ref<const std::string&>().empty()) {
    return make_error("target: \"label\" must be a non-empty text");
  }
  return EventTarget{label->get<std::string>()};
}

bool target_hears(const EventTarget& target, const EventTarget& to) {
  // An any on either side matches at once, so the labels are dereferenced only when both are set.
  return target.is_any() || to.is_any() || *target.label == *to.label;
}

std::uint64_t PageListeners::add(std::string_view window_label, std::uint64_t page_id,
                                 std::string event, EventTarget target, std::uint64_t handler) {
  // Post-increment: the first listener gets id 1, so an event_id of 0 never names one.
  const auto id = next_event_id_++;
  entries_.push_back(
      Entry{std::string(window_label), page_id, std::move(event), std::move(target), handler, id});
  return id;
}

void PageListeners::remove(std::string_view window_label, std::uint64_t page_id,
                           std::string_view event, std::uint64_t event_id) {
  std::erase_if(entries_, [&](const Entry& e) {
    // All four keys must match, so one document cannot remove another's listener even with a known
    // id.
    return e.window_label == window_label && e.page_id == page_id && e.event == event &&
           e.event_id == event_id;
  });
}

std::vector<PageHandler> PageListeners::handlers(std::string_view window_label,
                                                 std::uint64_t page_id, std::string_view event,
                                                 const EventTarget& to) const {
  std::vector<PageHandler> found;
  for (const auto& e : entries_) {
    if (e.window_label == window_label && e.page_id == page_id && e.event == event &&
        target_hears(e.target, to)) {
      found.push_back(PageHandler{e.handler, e.event_id});
    }
  }
  return found;
}

void PageListeners::forget_other_pages(std::string_view window_label, std::uint64_t page_id) {
  std::erase_if(entries_, [&](const Entry& e) {
    return e.window_label == window_label && e.page_id != page_id;
  });
}

void PageListeners::forget_window(std::string_view window_label) {
  std::erase_if(entries_, [&](const Entry& e) { return e.window_label == window_label; });
}

}  // namespace tolmi::shell
