/*
 * Turns positions in an address space into lists of names and serves them to COM clients as
 * IEnumString. A name source yields one name at a time and remembers its place; the enumerator
 * owns one source, copies each name into task-allocator memory and traces the call. Sources given
 * a moment leave out entries not listed at that moment. The enumerator keeps its own count of
 * names passed, which decides when a configured fault is answered, so resetting and cloning must
 * carry both the source and that count.
 */
#include "sim/enum_string.h"

#include <vector>

#include "sim/com_boundary.h"
#include "sim/com_object.h"
#include "sim/counts.h"
#include "sim/fault_answer.h"
#include "sim/text.h"
#include "sim/trace.h"

namespace sim {
namespace {

// Has no state, so Reset has nothing to do and a clone is simply a new one. Next leaves the name
// untouched.
class EmptySource : public NameSource {
 public:
  bool Next(OleString*) override { return false; }
  void Reset() override {}
  std::unique_ptr<NameSource> Clone() const override { return std::make_unique<EmptySource>(); }
};

// The leaves or the branches of one position, by index.
class LevelSource : public NameSource {
 public:
  // `count_` is read through `space_`, since the parameter has been moved from by then. This
  // relies on `space_` being declared before `count_`.
  LevelSource(std::shared_ptr<const AddressSpace> space, const Node& at, bool branches,
              std::optional<Moment> now)
      : space_(std::move(space)),
        at_(at),
        branches_(branches),
        count_(branches ? space_->BranchCount(at) : space_->LeafCount(at)),
        now_(now) {}

  bool Next(OleString* name) override {
    // Unlisted entries are stepped over before the end is tested, because all the remaining ones
    // may be unlisted. With three entries of which 0 is unlisted, the first call moves `next_` to
    // 1, returns that name and leaves `next_` at 2.
    const BrowseKind list = branches_ ? kBranchList : kLeafList;
    while (now_ && next_ < count_ && !space_->Listed(at_, list, next_, *now_)) ++next_;
    if (next_ >= count_) return false;
    if (branches_) {
      space_->BranchName(at_, next_, name);
    } else {
      space_->LeafName(at_, next_, name);
    }
    ++next_;
    return true;
  }
  void Reset() override { next_ = 0; }
  // The copy shares the address space but has its own index, so both go on from the same place
  // independently.
  std::unique_ptr<NameSource> Clone() const override {
    return std::make_unique<LevelSource>(*this);
  }

 private:
  std::shared_ptr<const AddressSpace> space_;
  Node at_;
  bool branches_;
  std::uint64_t count_;
  std::optional<Moment> now_;
  // Index of the next entry to look at; unlisted entries take up indexes too.
  std::uint64_t next_ = 0;
};

// Every leaf below a position, depth first, as a path relative to it.
class FlatSource : public NameSource {
 public:
  FlatSource(std::shared_ptr<const AddressSpace> space, const Node& at, std::optional<Moment> now)
      : space_(std::move(space)), start_(at), now_(now) {
    Reset();
  }

  // Walks with an explicit stack instead of recursion, so that it can stop after each name and
  // resume. A frame gives its leaves first, then enters its branches one by one, and is popped
  // when both run out. For a branch "Area1" with a leaf "TI101", the prefix becomes "Area1." and
  // the name "Area1.TI101".
  bool Next(OleString* name) override {
    while (!frames_.empty()) {
      Frame& frame = frames_.back();
      if (frame.next_leaf < space_->LeafCount(frame.node)) {
        // Advanced before the listing test, so that `continue` moves on instead of meeting the
        // same leaf again.
        const std::uint64_t index = frame.next_leaf++;
        if (now_ && !space_->Listed(frame.node, kLeafList, index, *now_)) continue;
        space_->LeafName(frame.node, index, &scratch_);
        name->assign(prefix_);
        name->append(scratch_);
        return true;
      }
      if (frame.next_branch < space_->BranchCount(frame.node)) {
        const std::uint64_t index = frame.next_branch++;
        // An unlisted branch is never entered, so everything below it is left out as well.
        if (now_ && !space_->Listed(frame.node, kBranchList, index, *now_)) continue;
        const BranchEntry entry = space_->EnterBranch(frame.node, index);
        if (entry.is_link) continue;  // the real tree only, or a cycle never ends
        space_->BranchName(frame.node, index, &scratch_);
        const std::size_t length = prefix_.size();
        prefix_.append(scratch_);
        prefix_.push_back(static_cast<OLECHAR>('.'));
        // The push may reallocate the stack and leave `frame` dangling, so nothing may use it
        // after this; the loop fetches the new top.
        frames_.push_back(Frame{entry.entered, 0, 0, length});
        continue;
      }
      // Cuts off this frame's branch name and its dot: leaving "Area1.Sub." restores length 6,
      // "Area1.". The starting frame has length 0, so a finished walk ends with an empty prefix
      // and stack, and Next then returns false until Reset.
      prefix_.resize(frame.prefix_length);
      frames_.pop_back();
    }
    return false;
  }

  void Reset() override {
    frames_.clear();
    frames_.push_back(Frame{start_, 0, 0, 0});
    prefix_.clear();
  }

  // Copies the stack and prefix too, so a clone made in mid-walk continues from the same leaf.
  std::unique_ptr<NameSource> Clone() const override { return std::make_unique<FlatSource>(*this); }

 private:
  struct Frame {
    Node node;
    std::uint64_t next_leaf;
    std::uint64_t next_branch;
    std::size_t prefix_length;  // of the prefix before this frame's branch name
  };

  std::shared_ptr<const AddressSpace> space_;
  Node start_;
  std::optional<Moment> now_;
  std::vector<Frame> frames_;
  OleString prefix_;
  OleString scratch_;
};

class EnumString final : public ComObject<IEnumString, ISupportErrorInfo> {
 public:
  EnumString(std::unique_ptr<NameSource> source, std::optional<Fault> fault,
             HRESULT supports_error_info)
      : ComObject("IEnumString", IID_IEnumString, nullptr, IID_ISupportErrorInfo),
        source_(std::move(source)),
        fault_(std::move(fault)),
        supports_error_info_(supports_error_info) {}

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    // Only the answer for IEnumString is configurable; it is fixed when the enumerator is created.
    const HRESULT status = riid == IID_IEnumString ? supports_error_info_ : S_FALSE;
    TraceLine("InterfaceSupportsErrorInfo").Interface(riid).Status(status).Emit();
    return status;
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, LPOLESTR* elements, ULONG* fetched) override {
    TraceLine line("Next");
    if (count != 1) line.Number(count);
    std::string names;  // quoted from the source's text, so that NULs inside show
    HRESULT status = S_OK;
    ULONG done = 0;
    // `fetched` may be null only for a single name, where the status alone tells whether one came.
    // With a larger count the caller could not tell how many slots were filled.
    if (elements == nullptr || (fetched == nullptr && count != 1)) {
      status = elements == nullptr ? E_POINTER : E_INVALIDARG;
    } else {
      try {
        // `done` is passed by address so that its value survives an exception and the cleanup
        // below knows how far the call got.
        status = Fetch(count, elements, &done, line.enabled() ? &names : nullptr);
      } catch (...) {
        // The names handed out so far go back: a failed call hands out nothing.
        for (ULONG i = 0; i <= done && i < count; ++i) {
          // The loop includes slot `done` itself, because the exception may come after its string
          // was allocated but before it was counted. If tracing the third name throws, `done` is 2
          // and slots 0 to 2 are freed. Fetch nulls a slot before anything in it can throw, so an
          // unfilled one is a harmless free of null.
          CoTaskMemFree(elements[i]);
          elements[i] = nullptr;
        }
        done = 0;
        names.clear();
        status = StatusOfCurrentException();
      }
    }
    if (fetched != nullptr) *fetched = done;
    line.Status(status).Raw(names).Emit();
    return status;
  }

  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // Skipped names count towards `position_`, but no fault is answered here. With two names left,
    // Skip(3) advances by two and returns S_FALSE.
    const HRESULT status = AtComBoundary([&] {
      for (ULONG i = 0; i < count; ++i) {
        if (!source_->Next(&name_)) return S_FALSE;
        ++position_;
      }
      return S_OK;
    });
    TraceLine("Skip").Number(count).Status(status).Emit();
    return status;
  }

  HRESULT STDMETHODCALLTYPE Reset() override {
    source_->Reset();
    // Goes back together with the source, so the fault comes at the same name in the next pass.
    position_ = 0;
    TraceLine("Reset").Status(S_OK).Emit();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clone(IEnumString** copy) override {
    const HRESULT status = AtComBoundary([&]() -> HRESULT {
      if (copy == nullptr) return E_POINTER;
      *copy = nullptr;
      // `*copy` is already null here, so an exception while cloning leaves the caller no stale
      // pointer.
      auto* clone = new EnumString(source_->Clone(), fault_, supports_error_info_);
      clone->position_ = position_;
      *copy = clone;
      return S_OK;
    });
    TraceLine("Clone").Status(status).Emit();
    return status;
  }

 private:
  // Hands out up to `count` names into `elements`, counting them in `done`; each name also goes
  // to `names` in trace form when that is not null.
  HRESULT Fetch(ULONG count, LPOLESTR* elements, ULONG* done, std::string* names) {
    for (; *done < count; ++*done) {
      elements[*done] = nullptr;
      // Tested before a name is taken, so the source does not move and another Next gets the same
      // answer. With `after` at 2, a first Next(5) hands out two names and then answers the fault.
      if (fault_ && position_ == fault_->after) return AnswerFault(*fault_, IID_IEnumString);
      if (!source_->Next(&name_)) return S_FALSE;
      elements[*done] = HandOutText(name_, BlockKind::kBrowseName);
      if (elements[*done] == nullptr) return E_OUTOFMEMORY;
      ++position_;
      if (names != nullptr) {
        *names += ' ';
        AppendQuoted(name_.data(), name_.size(), names);
      }
    }
    return S_OK;
  }

  std::unique_ptr<NameSource> source_;
  std::optional<Fault> fault_;
  HRESULT supports_error_info_;
  // Names handed out or skipped since the start or the last Reset, not indexes: entries the source
  // leaves out are not counted.
  std::uint64_t position_ = 0;
  OleString name_;
};

}  // namespace

std::unique_ptr<NameSource> ListNames(std::shared_ptr<const AddressSpace> space, const Node& at,
                                      BrowseKind kind, std::optional<Moment> now) {
  // Any kind other than the flat and branch lists gives the leaves of the position.
  if (kind == kFlatList) return std::make_unique<FlatSource>(std::move(space), at, now);
  return std::make_unique<LevelSource>(std::move(space), at, kind == kBranchList, now);
}

std::unique_ptr<NameSource> NoNames() { return std::make_unique<EmptySource>(); }

IEnumString* NewEnumString(std::unique_ptr<NameSource> source, std::optional<Fault> fault,
                           HRESULT supports_error_info) {
  return new EnumString(std::move(source), std::move(fault), supports_error_info);
}

}  // namespace sim
