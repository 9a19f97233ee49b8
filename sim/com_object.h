// The IUnknown of the small objects that the server hands out (enumerators, value objects):
// real reference counting (platform/com_object.h), a count of the live object (counts.h), and
// the trace line "Release <kind>" when the last reference goes.
#ifndef TAGSIFT_SIM_COM_OBJECT_H_
#define TAGSIFT_SIM_COM_OBJECT_H_

#include "platform/com.h"
#include "platform/com_object.h"
#include "sim/counts.h"
#include "sim/trace.h"

namespace sim {

template <class Interface, class... More>
class ComObject : public ComUnknown<ComObject<Interface, More...>, Interface, More...>,
                  public CountedObject {
 public:
  // `kind` names the object in the trace and in the report; `iid` and `also` (when not null)
  // are the interfaces it offers besides IUnknown, `more` those of More, in their order.
  ComObject(const char* kind, const IID& iid, const IID* also = nullptr,
            com_object_internal::IidOf<More>... more)
      : ComUnknown<ComObject<Interface, More...>, Interface, More...>(iid, also, more...),
        CountedObject(kind) {}

  void LastReferenceGone() {
    TraceLine("Release").Word(kind()).Emit();
    delete this;
    FlushTraceIfIdle();
  }
};

}  // namespace sim

#endif  // TAGSIFT_SIM_COM_OBJECT_H_
