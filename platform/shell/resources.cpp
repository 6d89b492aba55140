/*
 * Keeps the native objects that page commands make in one map keyed by id. Per-document counts and
 * byte totals sit beside that map, so limits are checked without a scan. add checks room, takes an
 * id from a process-wide counter and updates both maps. close and the bulk frees go through
 * release, which moves each removed resource into a Freed. Destructors then run, and memory may be
 * trimmed, only after both maps agree again.
 */
#include "shell/resources.hpp"

#include <malloc.h>

#include <atomic>
#include <iterator>
#include <vector>

namespace tolmi::shell {

namespace {

// Shared by every table and only ever incremented, so ids stay unique; relaxed order is enough
// because only the distinct value matters.
std::atomic<ResourceId> next_resource_id{1};

// Rounds down to whole MiB: 268435456 bytes gives 256 MiB.
std::string mebibytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Freed pixels sit among small allocations that outlive them, so the allocator would keep the
// pages; a document that goes with many images gives its memory back to the system.
constexpr std::uint64_t trim_after_bytes = std::uint64_t{8} << 20;

}  // namespace

Error unknown_resource(ResourceId id) {
  return make_error("rid: resource " + std::to_string(id) + " does not exist in this document");
}

Status ResourceTable::check_room(const DocumentKey& owner, std::uint64_t bytes) const {
  Usage usage;
  if (const auto found = usage_.find(owner); found != usage_.end()) usage = found->second;
  if (usage.count >= limits_.max_count) {
    return make_error("this document already holds " + std::to_string(usage.count) +
                      " resources, the most it may; close some with plugin:resources|close");
  }
  // Written so that no sum can overflow: with a limit of 256 MiB, 250 MiB in use and 8 MiB more,
  // 250 > 256 - 8 rejects it.
  if (bytes > limits_.max_bytes || usage.bytes > limits_.max_bytes - bytes) {
    return make_error("this document's resources would hold more than " +
                      mebibytes(limits_.max_bytes) + "; close some with plugin:resources|close");
  }
  return {};
}

Result<ResourceId> ResourceTable::add(const DocumentKey& owner,
                                      std::shared_ptr<Resource> resource) {
  if (!resource) return make_error("no resource to add");
  const auto bytes = resource->bytes();
  if (auto room = check_room(owner, bytes); !room) return room.error();
  const auto id = next_resource_id.fetch_add(1, std::memory_order_relaxed);
  // The size is recorded once, here, so release subtracts exactly what was added even if the
  // resource's bytes() later changes.
  entries_.emplace(id, Entry{owner, std::move(resource), bytes});
  auto& usage = usage_[owner];
  ++usage.count;
  usage.bytes += bytes;
  return id;
}

Result<std::shared_ptr<Resource>> ResourceTable::find(const DocumentKey& owner,
                                                      ResourceId id) const {
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.owner != owner) return unknown_resource(id);
  return found->second.resource;
}

Error ResourceTable::wrong_kind(ResourceId id, std::string_view kind, std::string_view wanted) {
  return make_error("rid: resource " + std::to_string(id) + " is " + std::string(kind) +
                    ", not " + std::string(wanted));
}

ResourceTable::Freed::~Freed() {
  // The resources go first, so the memory they drop is already free when malloc_trim returns
  // unused pages to the system.
  resources.clear();
  if (bytes >= trim_after_bytes) (void)::malloc_trim(0);
}

std::map<ResourceId, ResourceTable::Entry>::iterator ResourceTable::release(
    std::map<ResourceId, Entry>::iterator it, Freed& freed) {
  freed.bytes += it->second.bytes;
  const auto usage = usage_.find(it->second.owner);
  if (usage != usage_.end()) {
    --usage->second.count;
    usage->second.bytes -= it->second.bytes;
    if (usage->second.count == 0) usage_.erase(usage);
  }
  // Moved out rather than destroyed here; the caller's Freed drops it after the erase below.
  freed.resources.push_back(std::move(it->second.resource));
  return entries_.erase(it);
}

template <class Pred>
void ResourceTable::free_if(Pred pred) {
  Freed freed;
  for (auto it = entries_.begin(); it != entries_.end();) {
    // release returns the entry after the erased one, so erasing during the walk keeps the loop
    // valid.
    it = pred(it->second) ? release(it, freed) : std::next(it);
  }
}

Status ResourceTable::close(const DocumentKey& owner, ResourceId id) {
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.owner != owner) return unknown_resource(id);
  Freed freed;
  // freed's destructor runs at return, after release has left the table consistent.
  release(found, freed);
  return {};
}

void ResourceTable::free_other_documents(std::string_view window_label, std::uint64_t page_id) {
  free_if([&](const Entry& e) {
    return e.owner.window_label == window_label && e.owner.page_id != page_id;
  });
}

void ResourceTable::free_window(std::string_view window_label) {
  free_if([&](const Entry& e) { return e.owner.window_label == window_label; });
}

std::size_t ResourceTable::count(const DocumentKey& owner) const {
  const auto found = usage_.find(owner);
  return found == usage_.end() ? 0 : found->second.count;
}

std::uint64_t ResourceTable::bytes(const DocumentKey& owner) const {
  const auto found = usage_.find(owner);
  return found == usage_.end() ? 0 : found->second.bytes;
}

}  // namespace tolmi::shell
