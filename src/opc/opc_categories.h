// The component categories that OPC Data Access servers declare under their class's
// "Implemented Categories", one per version of OPC Data Access they serve. OPC clients find
// the servers on a machine by these, through the component categories manager.
#ifndef TAGSIFT_OPC_OPC_CATEGORIES_H_
#define TAGSIFT_OPC_OPC_CATEGORIES_H_

#include "platform/com.h"

inline constexpr CATID CATID_OPCDAServer10 = {
    0x63D5F430, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
inline constexpr CATID CATID_OPCDAServer20 = {
    0x63D5F432, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
inline constexpr CATID CATID_OPCDAServer30 = {
    0xCC603642, 0x66D7, 0x48F1, {0xB6, 0x9A, 0xB6, 0x25, 0xE7, 0x36, 0x52, 0xD7}};

#endif  // TAGSIFT_OPC_OPC_CATEGORIES_H_
