#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace tolmi::shell {

using ResourceId = std::uint64_t;

// The document that owns a resource: a window and the page it showed (ShellWindow::page_id).
struct DocumentKey {
  std::string window_label;
  std::uint64_t page_id = 0;

  auto operator<=>(const DocumentKey&) const = default;
};

// A native object that page commands made: an image now, menus and tray icons later. A kind
// names itself for errors, with its article ("an image"); a resource that holds memory says
// how much, so a document's share can be bounded.
class Resource {
 public:
  virtual ~Resource() = default;
  [[nodiscard]] virtual std::string_view kind() const = 0;
  [[nodiscard]] virtual std::uint64_t bytes() const { return 0; }
};

struct ResourceLimits {
  std::size_t max_count = 0;     // resources of one document
  std::uint64_t max_bytes = 0;   // what they hold together
};

inline constexpr ResourceLimits default_resource_limits{16384, std::uint64_t{256} << 20};

// Resources by id, each owned by one document. Ids count up from 1 across every table of the
// process and are never reused, so a closed id stays unknown. A document only ever reaches its
// own resources; another document's id is as unknown to it as one never made.
// Main thread only.
class ResourceTable {
 public:
  explicit ResourceTable(ResourceLimits limits = default_resource_limits) : limits_(limits) {}

  // Whether owner may add one more resource holding `bytes`; the error says which limit.
  [[nodiscard]] Status check_room(const DocumentKey& owner, std::uint64_t bytes) const;
  Result<ResourceId> add(const DocumentKey& owner, std::shared_ptr<Resource> resource);

  // The resource as kind T, which names its kind in `static constexpr std::string_view kind_name`.
  template <class T>
  [[nodiscard]] Result<std::shared_ptr<T>> get(const DocumentKey& owner, ResourceId id) const {
    auto found = find(owner, id);
    if (!found) return found.error();
    auto typed = std::dynamic_pointer_cast<T>(found.value());
    if (!typed) return wrong_kind(id, found.value()->kind(), T::kind_name);
    return typed;
  }

  // Frees one resource of owner; later uses of its id fail.
  Status close(const DocumentKey& owner, ResourceId id);
  // A window now shows document page_id: the resources of its earlier documents go.
  void free_other_documents(std::string_view window_label, std::uint64_t page_id);
  void free_window(std::string_view window_label);

  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  [[nodiscard]] std::size_t count(const DocumentKey& owner) const;
  [[nodiscard]] std::uint64_t bytes(const DocumentKey& owner) const;
  [[nodiscard]] const ResourceLimits& limits() const { return limits_; }

 private:
  struct Entry {
    DocumentKey owner;
    std::shared_ptr<Resource> resource;
    std::uint64_t bytes = 0;
  };
  struct Usage {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
  };

  [[nodiscard]] Result<std::shared_ptr<Resource>> find(const DocumentKey& owner,
                                                       ResourceId id) const;
  static Error wrong_kind(ResourceId id, std::string_view kind, std::string_view wanted);
  // What one close or free took out of the table; destroyed once the table is consistent
  // again, in case a resource's destructor looks in.
  struct Freed {
    std::vector<std::shared_ptr<Resource>> resources;
    std::uint64_t bytes = 0;
    Freed() = default;
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    ~Freed();
  };
  std::map<ResourceId, Entry>::iterator release(std::map<ResourceId, Entry>::iterator it,
                                                Freed& freed);
  template <class Pred>
  void free_if(Pred pred);

  ResourceLimits limits_;
  std::map<ResourceId, Entry> entries_;
  std::map<DocumentKey, Usage> usage_;
};

// The error every command gives for an id it cannot use; names the id.
Error unknown_resource(ResourceId id);

}  // namespace tolmi::shell
