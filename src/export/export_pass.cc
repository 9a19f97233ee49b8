#include "export/export_pass.h"

#include <cstdint>
#include <vector>

#include "base/failure.h"
#include "base/output_stream.h"
#include "export/value_rendering.h"
#include "platform/task_mem.h"
#include "platform/vartype_size.h"
#include "server/browse_walk.h"

namespace {

// One answer of GetItemProperties: a value and a status per column, the server's allocations.
// Each value that may hold something (a string, an object, an array, a reference) is cleared,
// which frees or releases it, before the array is freed.
class ItemValues {
 public:
  // EMPTY, NULL and the numbers: VariantClear of such a value only marks it empty, which the
  // array's end makes moot. Most values of a large table are such, its failed fields' among them.
  static bool HoldsNothingToFree(VARTYPE vt) {
    static_assert(VT_EMPTY < VT_BSTR && VT_DATE < VT_BSTR, "EMPTY to DATE come before BSTR");
    return vt < VT_BSTR || NumberVarTypeSize(vt) != 0;
  }

  explicit ItemValues(DWORD count) : count_(count) {}
  ItemValues(const ItemValues&) = delete;
  ItemValues& operator=(const ItemValues&) = delete;
  ~ItemValues() { Free(); }

  HRESULT Get(IOPCItemProperties* properties, LPWSTR item, DWORD* ids) {
    Free();
    return properties->GetItemProperties(item, count_, ids, values_.Receive(), errors_.Receive());
  }

  // A server may succeed without handing back both arrays; such an answer is no answer.
  bool Complete() const { return count_ == 0 || (values_ && errors_); }

  VARIANT* value(DWORD index) const { return &values_[index]; }
  HRESULT status(DWORD index) const { return errors_[index]; }

  void Free() {
    if (values_) {
      for (DWORD index = 0; index < count_; ++index) {
        if (!HoldsNothingToFree(values_[index].vt)) VariantClear(&values_[index]);
      }
    }
    values_.Reset();
    errors_.Reset();
  }

 private:
  const DWORD count_;
  TaskMem<VARIANT> values_;
  TaskMem<HRESULT> errors_;
};

// Whether the memo is asked for one column's values. A column whose first kTrialValues values
// the memo never knew (each one distinct, or of a type it does not keep, such as strings) asks
// it no more: each question would cost a search and, for a number, a store per field. A column
// whose value the memo knew once asks it for good. The texts are the same either way.
class ColumnMemoUse {
 public:
  static constexpr std::uint32_t kTrialValues = 256;

  CoercionMemo* Memo(CoercionMemo* memo) const { return trials_left_ != 0 ? memo : nullptr; }

  // After a field: whether the memo was asked (`questions` grew) and knew (`answers` grew).
  void Heard(std::uint64_t questions, std::uint64_t answers, const CoercionMemo& memo) {
    if (trials_left_ == kForGood || memo.questions() == questions) return;
    trials_left_ = memo.answers() != answers ? kForGood : trials_left_ - 1;
  }

 private:
  static constexpr std::uint32_t kForGood = ~std::uint32_t{0};
  std::uint32_t trials_left_ = kTrialValues;
};

class ItemLineWriter final : public BrowseItemVisitor {
 public:
  ItemLineWriter(OutputStream& table, DWORD column_count, DWORD* column_ids, ValueTexts value_texts,
                 DiscoveredItems* discovered, NumberForm number_form)
      : table_(table),
        column_count_(column_count),
        column_ids_(column_ids),
        number_form_(number_form),
        memo_(value_texts == ValueTexts::kRemembered),
        memo_use_(column_count),
        discovered_(discovered) {}

  void VisitItem(IOPCItemProperties* properties, LPWSTR name, LPWSTR item_id) override {
    const OLECHAR* item_text = item_id != nullptr ? item_id : name;
    if (discovered_ != nullptr) discovered_->Check(item_text);
    if (properties == nullptr) {
      WriteShortLine(item_text);
      return;
    }
    gOperationLabel = kExportPropertiesLabel;
    ItemValues values(column_count_);
    const HRESULT status = RequestItemProperties(properties, name, item_id, [&](LPWSTR item) {
      return values.Get(properties, item, column_ids_);
    });
    if (SUCCEEDED(status) && values.Complete()) {
      WriteFullLine(item_text, values);
    } else {
      WriteShortLine(item_text);
    }
  }

 private:
  void WriteShortLine(const OLECHAR* item_text) {
    table_.Wide(item_text);
    table_.Char('\n');
    table_.EndPrint();
  }

  void WriteFullLine(const OLECHAR* item_text, const ItemValues& values) {
    table_.Wide(item_text);
    table_.EndPrint();
    // On a console every field ends a print call of its own; elsewhere EndPrint does nothing,
    // and the line's fields do not test that each.
    if (table_.flushes_each_print()) {
      WriteFields<true>(values);
    } else {
      WriteFields<false>(values);
    }
    table_.Char('\n');
    table_.EndPrint();
  }

  template <bool kPrintEachField>
  void WriteFields(const ItemValues& values) {
    for (DWORD index = 0; index < column_count_; ++index) {
      // A failed status is an empty field: most fields of a large table are, and they ask
      // neither the value's text nor the memo.
      if (FAILED(values.status(index))) {
        table_.Char('\t');
      } else {
        // The text first: when its copy cannot be made, the line ends before this field's tab.
        table_.Field(TextOf(index, values));
      }
      if (kPrintEachField) table_.EndPrint();
    }
  }

  const OLECHAR* TextOf(DWORD index, const ItemValues& values) {
    ColumnMemoUse& use = memo_use_[index];
    const std::uint64_t questions = memo_.questions();
    const std::uint64_t answers = memo_.answers();
    const OLECHAR* text =
        PropertyValueText(column_ids_[index], values.status(index), values.value(index), &field_,
                          use.Memo(&memo_), number_form_);
    use.Heard(questions, answers, memo_);
    return text;
  }

  OutputStream& table_;
  const DWORD column_count_;
  DWORD* const column_ids_;
  const NumberForm number_form_;
  // Made once per export: every field of every line is copied into it.
  FieldText field_;
  CoercionMemo memo_;
  std::vector<ColumnMemoUse> memo_use_;  // one per column
  DiscoveredItems* const discovered_;
};

}  // namespace

std::uint64_t WriteItemLines(OutputStream& table,
                             const ComPtr<IOPCBrowseServerAddressSpace>& browse,
                             DWORD namespace_type, DWORD column_count, DWORD* column_ids,
                             ValueTexts value_texts, WalkProgress* progress,
                             DiscoveredItems* discovered, NumberForm number_form) {
  ItemLineWriter writer(table, column_count, column_ids, value_texts, discovered, number_form);
  return WalkBrowseTree(browse.get(), namespace_type, kExportLabels, writer, progress);
}
