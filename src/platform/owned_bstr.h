// OwnedBstr: the holder of a BSTR that this side owns, such as a description that an error object
// handed out. It frees the string with SysFreeString when it is reset or destroyed.
#ifndef TAGSIFT_PLATFORM_OWNED_BSTR_H_
#define TAGSIFT_PLATFORM_OWNED_BSTR_H_

#include <memory>

#include "platform/com.h"

struct BstrFree {
  void operator()(OLECHAR* text) const { SysFreeString(text); }
};
using OwnedBstr = std::unique_ptr<OLECHAR, BstrFree>;

#endif  // TAGSIFT_PLATFORM_OWNED_BSTR_H_
