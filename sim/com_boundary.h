// Where a call leaves the server for its COM caller. The caller knows statuses only, and may not
// even be C++: a C++ exception that crossed into it would end its process. So every method the
// server offers turns one into a status before it returns: exhausted memory (std::bad_alloc)
// into E_OUTOFMEMORY, anything else into E_FAIL.
#ifndef TAGSIFT_SIM_COM_BOUNDARY_H_
#define TAGSIFT_SIM_COM_BOUNDARY_H_

#include <new>

#include "platform/com.h"

namespace sim {

// The status for the exception being handled; only to be called inside a catch block.
inline HRESULT StatusOfCurrentException() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// Runs `body`, which returns an HRESULT, and answers for it what an exception leaving it becomes.
// The body must hand nothing out (set no out-parameter) before its last step that may throw.
template <class Body>
HRESULT AtComBoundary(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return StatusOfCurrentException();
  }
}

}  // namespace sim

#endif  // TAGSIFT_SIM_COM_BOUNDARY_H_
