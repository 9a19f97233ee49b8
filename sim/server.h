// The simulation server object: one per CreateInstance, offering IOPCServer,
// IOPCBrowseServerAddressSpace, IOPCItemProperties, IRunnableObject and ISupportErrorInfo over
// an address space, and answering with the scenario's faults where it names them.
#ifndef TAGSIFT_SIM_SERVER_H_
#define TAGSIFT_SIM_SERVER_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/com.h"
#include "sim/address_space.h"
#include "sim/scenario.h"

namespace sim {

// The address space that a scenario describes: its tree, or its generator.
std::shared_ptr<const AddressSpace> MakeAddressSpace(std::shared_ptr<const Scenario> scenario);

// Creates a server object for `scenario` and asks it for `riid` (untraced); `object` receives
// the interface or null.
HRESULT CreateServer(REFCLSID clsid, std::shared_ptr<const Scenario> scenario, REFIID riid,
                     void** object);

// The class object for `clsid`, whose scenario is the file `scenario_path`: it reads the file at
// each CreateInstance. Answers CreateInstance with 0x80070002 when the file cannot be read and
// E_FAIL when it is no valid scenario, after a line on standard error.
HRESULT GetClassObject(REFCLSID clsid, const std::string& scenario_path, REFIID riid,
                       void** object);

// Where a class object gets the scenario of each new server object: a fresh one per call, or
// null with `error` set.
using ScenarioSource = std::function<std::unique_ptr<Scenario>(std::string* error)>;

// The class object for `clsid` whose scenarios come from `source`; `name` stands for the
// scenario in the line about a failed source. For a server linked into its client's process.
HRESULT GetClassObject(REFCLSID clsid, const std::string& name, ScenarioSource source, REFIID riid,
                       void** object);

// Hears every item ID that GetItemID hands out, with the name it was asked for (`item_id` may be
// null), for a client in the server's process that checks what it did with each item; null: none.
using ItemIdListener = void (*)(const OLECHAR* name, const OLECHAR* item_id);
void SetItemIdListener(ItemIdListener listener);

// The vendor text of GetStatus.
inline constexpr char kVendorInfo[] = "tagsift simulation server";

}  // namespace sim

#endif  // TAGSIFT_SIM_SERVER_H_
