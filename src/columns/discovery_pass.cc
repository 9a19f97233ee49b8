#include "columns/discovery_pass.h"

#include <algorithm>
#include <cstddef>
#include <vector>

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
  // Hands the description over to the caller, who frees it.
  LPWSTR TakeDescription(DWORD index) {
    LPWSTR description = descriptions_[index];
    descriptions_[index] = nullptr;
    return description;
  }
  // Frees the description now.
  void FreeDescription(DWORD index) { CoTaskMemFree(TakeDescription(index)); }
  // Every description has been taken or freed: Free need not look at them again.
  void DescriptionsGone() { descriptions_gone_ = true; }

  void Free() {
    ids_.Reset();
    if (descriptions_ && !descriptions_gone_) {
      // Descriptions taken (TakeDescription) are null: only those left are freed.
      for (DWORD index = 0; index < count_; ++index) {
        if (descriptions_[index] != nullptr) CoTaskMemFree(descriptions_[index]);
      }
    }
    descriptions_.Reset();
    types_.Reset();
    count_ = 0;
    descriptions_gone_ = false;
  }

 private:
  DWORD count_ = 0;
  bool descriptions_gone_ = false;
  TaskMem<DWORD> ids_;
  TaskMem<LPWSTR> descriptions_;
  TaskMem<VARTYPE> types_;  // Never read: a column's type is not part of the table.
};

// The description last reported for each column, kept as the server's own block until the walk
// ends: an item that reports a description hands its block over and the one it replaces is
// freed, so that no description is measured, compared or copied while the walk goes. The
// captions are made from the kept blocks once, after the walk.
class KeptDescriptions {
 public:
  // Takes over `description` (not null) as the latest for `id`.
  void Keep(DWORD id, LPWSTR description) { Slot(id) = TaskMem<OLECHAR>(description); }

  // Stores each kept description in `column_set` as its column's caption.
  void StoreCaptions(PropertyNameMap& column_set) const {
    for (const Column& column : columns_) column_set[column.id] = column.description.get();
  }

 private:
  struct Column {
    DWORD id;
    TaskMem<OLECHAR> description;
  };

  // Items of one server mostly report their IDs in ascending order, most of them the same ones:
  // the column is looked for a few places on from the previous one, where it nearly always is
  // (an item that lacks some properties skips a few), before a search of the whole list. With a
  // million items, the searches would otherwise be a good part of the pass's own cost.
  TaskMem<OLECHAR>& Slot(DWORD id) {
    if (next_ < columns_.size() && columns_[next_].id == id) return columns_[next_++].description;
    constexpr std::size_t kLookAhead = 8;
    std::size_t at = next_ < columns_.size() && columns_[next_].id <= id ? next_ : 0;
    const std::size_t ahead = std::min(columns_.size(), at + kLookAhead);
    while (at < ahead && columns_[at].id < id) ++at;
    if (at == ahead && ahead < columns_.size()) {
      at = static_cast<std::size_t>(
          std::lower_bound(columns_.begin(), columns_.end(), id,
                           [](const Column& column, DWORD key) { return column.id < key; }) -
          columns_.begin());
    }
    if (at == columns_.size() || columns_[at].id != id) {
      columns_.insert(columns_.begin() + static_cast<std::ptrdiff_t>(at),
                      Column{id, TaskMem<OLECHAR>()});
    }
    next_ = at + 1;
    return columns_[at].description;
  }

  std::vector<Column> columns_;  // ordered by ID
  std::size_t next_ = 0;
};

class PropertyCollector final : public BrowseItemVisitor {
 public:
  PropertyCollector(KeptDescriptions& kept, DiscoveredItems* items) : kept_(kept), items_(items) {}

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
  // The last description reported wins, within one answer too. An excluded column's
  // description is freed on the way, so that the answer's end looks at none of them again; one
  // that a failure leaves is freed there.
  void Store(AvailableProperties& answer) {
    for (DWORD index = 0; index < answer.count(); ++index) {
      if (answer.description(index) == nullptr) continue;
      const DWORD id = answer.id(index);
      if (IsExcludedPropertyId(id)) {
        answer.FreeDescription(index);
      } else {
        kept_.Keep(id, answer.TakeDescription(index));
      }
    }
    answer.DescriptionsGone();
  }

  KeptDescriptions& kept_;
  DiscoveredItems* const items_;
};

}  // namespace

std::uint64_t DiscoverColumns(PropertyNameMap& column_set,
                              const ComPtr<IOPCBrowseServerAddressSpace>& browse,
                              DWORD namespace_type, DiscoveredItems* items,
                              WalkProgress* progress) {
  KeptDescriptions kept;
  PropertyCollector collector(kept, items);
  const std::uint64_t count =
      WalkBrowseTree(browse.get(), namespace_type, kDiscoveryLabels, collector, progress);
  kept.StoreCaptions(column_set);
  return count;
}
