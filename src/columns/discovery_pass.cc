#include "columns/discovery_pass.h"

#include <cstddef>
#include <cstring>

#include "base/failure.h"
#include "opc/opc_properties.h"
#include "platform/task_mem.h"
#include "server/browse_walk.h"

namespace {

// One answer of QueryAvailableProperties: the count and the three arrays, each description
// included, all the server's allocations, freed together.
class AvailableProperties {
 public:
  AvailableProperties() = default;
  AvailableProperties(const AvailableProperties&) = delete;
  AvailableProperties& operator=(const AvailableProperties&) = delete;
  ~AvailableProperties() { Free(); }

  HRESULT Query(IOPCItemProperties* properties, LPWSTR item) {
    Free();
    return properties->QueryAvailableProperties(item, &count_, ids_.Receive(),
                                                descriptions_.Receive(), types_.Receive());
  }

  // A server may report a count without the arrays to go with it; such an answer is no answer.
  bool Complete() const { return count_ == 0 || (ids_ && descriptions_); }

  DWORD count() const { return count_; }
  DWORD id(DWORD index) const { return ids_[index]; }
  const OLECHAR* description(DWORD index) const { return descriptions_[index]; }

  void Free() {
    ids_.Reset();
    if (descriptions_) {
      for (DWORD index = 0; index < count_; ++index) CoTaskMemFree(descriptions_[index]);
    }
    descriptions_.Reset();
    types_.Reset();
    count_ = 0;
  }

 private:
  DWORD count_ = 0;
  TaskMem<DWORD> ids_;
  TaskMem<LPWSTR> descriptions_;
  TaskMem<VARTYPE> types_;  // Never read: a column's type is not part of the table.
};

// The pass reads every description of every item, so their lengths are counted four units a
// turn: a quarter of the loop's own tests and jumps.
std::size_t DescriptionLength(const OLECHAR* text) {
  for (std::size_t length = 0;; length += 4) {
    if (text[length] == 0) return length;
    if (text[length + 1] == 0) return length + 1;
    if (text[length + 2] == 0) return length + 2;
    if (text[length + 3] == 0) return length + 3;
  }
}

class PropertyCollector final : public BrowseItemVisitor {
 public:
  PropertyCollector(PropertyNameMap& column_set, DiscoveredItems* items)
      : column_set_(column_set), next_(column_set.end()), items_(items) {}

  void VisitItem(IOPCItemProperties* properties, LPWSTR name, LPWSTR item_id) override {
    if (items_ != nullptr) items_->Add(item_id != nullptr ? item_id : name);
    if (properties == nullptr) return;
    gOperationLabel = kDiscoveryPropertiesLabel;
    AvailableProperties answer;
    const HRESULT status = RequestItemProperties(
        properties, name, item_id, [&](LPWSTR item) { return answer.Query(properties, item); });
    if (SUCCEEDED(status) && answer.Complete()) Store(answer);
  }

 private:
  void Store(const AvailableProperties& answer) {
    for (DWORD index = 0; index < answer.count(); ++index) {
      const DWORD id = answer.id(index);
      const OLECHAR* description = answer.description(index);
      if (IsExcludedPropertyId(id) || description == nullptr) continue;
      StoreCaption(Caption(id), description);
    }
  }

  // The last description reported wins. Items mostly report the caption already stored: then
  // it is only compared, not copied again.
  static void StoreCaption(OleString& caption, const OLECHAR* description) {
    const std::size_t length = DescriptionLength(description);
    if (length == caption.size() &&
        std::memcmp(caption.data(), description, length * sizeof(OLECHAR)) == 0) {
      return;
    }
    caption.assign(description, length);
  }

  // The entry for `id`, made when there is none. Items of one server mostly report the same IDs
  // in the same order, so the entry after the previous one is tried before a search: with a
  // million items, the searches would otherwise be a good part of the pass's own cost.
  OleString& Caption(DWORD id) {
    if (next_ == column_set_.end() || next_->first != id) next_ = column_set_.try_emplace(id).first;
    return (next_++)->second;
  }

  PropertyNameMap& column_set_;
  PropertyNameMap::iterator next_;
  DiscoveredItems* const items_;
};

}  // namespace

std::uint64_t DiscoverColumns(PropertyNameMap& column_set,
                              const ComPtr<IOPCBrowseServerAddressSpace>& browse,
                              DWORD namespace_type, DiscoveredItems* items,
                              WalkProgress* progress) {
  PropertyCollector collector(column_set, items);
  return WalkBrowseTree(browse.get(), namespace_type, kDiscoveryLabels, collector, progress);
}
