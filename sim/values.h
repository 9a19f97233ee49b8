// Values as the server hands them out: a VARIANT built from a scenario's value, and the small
// counted objects that stand in VT_UNKNOWN and VT_DISPATCH values.
#ifndef TAGSIFT_SIM_VALUES_H_
#define TAGSIFT_SIM_VALUES_H_

#include <memory>

#include "platform/com.h"
#include "sim/scenario.h"

namespace sim {

// Fills `value` (empty on entry) with `recipe`. The BSTRs and SAFEARRAYs it allocates are counted
// as handed out; VT_BYREF values point into the scenario's own storage, which outlives the
// call. A reference to a VARIANT or to an object points at a value made afresh for this call in
// that storage, which replaces (and clears) the one made for the call before. Returns
// E_OUTOFMEMORY when an allocation failed (the value is then VT_EMPTY).
HRESULT MakeVariant(const ValueRecipe& recipe, VARIANT* value);

// A new counted object for a VT_UNKNOWN or VT_DISPATCH value; the caller owns one reference.
// The dispatch object's value property (Invoke of DISPID_VALUE, 0, with DISPATCH_PROPERTYGET)
// answers a VARIANT made from `value`, or DISP_E_MEMBERNOTFOUND without one; each Invoke is a
// trace line.
IUnknown* NewValueObject();
IDispatch* NewDispatchObject(std::shared_ptr<const ValueRecipe> value);

// A BSTR counted as handed out (null stays null).
BSTR HandOutBstr(const OLECHAR* text, std::size_t length);

}  // namespace sim

#endif  // TAGSIFT_SIM_VALUES_H_
