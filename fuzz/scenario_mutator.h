// Mutations of a scenario that keep it a scenario: the fuzzer's inputs are scenario files (JSON),
// so that every input the fuzzer keeps can be read, replayed and turned into an end-to-end case
// as it stands. A mutation changes the tree (leaves, branches, links, names and item IDs), the
// properties and their values (any VARTYPE with any flags, any data bytes where the tag holds no
// pointer), and the server's answers (statuses, missing out-values and arrays, error objects,
// refused client allocations), in the places where the scenario format takes them.
#ifndef TAGSIFT_FUZZ_SCENARIO_MUTATOR_H_
#define TAGSIFT_FUZZ_SCENARIO_MUTATOR_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// Mutates the scenario text in `data` (`size` bytes, room for `max_size`) and returns the new
// size. Text that is no JSON object is replaced by a small scenario. `byte_mutate` is libFuzzer's
// own byte-level mutation, used now and then so that its dictionary reaches the text too.
using ByteMutator = std::size_t (*)(std::uint8_t* data, std::size_t size, std::size_t max_size);
std::size_t MutateScenarioText(std::uint8_t* data, std::size_t size, std::size_t max_size,
                               unsigned seed, ByteMutator byte_mutate);

// Grafts a part of the second scenario (a leaf, a branch, a property, a fault) into the first;
// returns the size written to `out`, or 0 when either is no JSON object.
std::size_t CrossScenarioTexts(const std::uint8_t* first, std::size_t first_size,
                               const std::uint8_t* second, std::size_t second_size,
                               std::uint8_t* out, std::size_t max_out_size, unsigned seed);

}  // namespace fuzz

#endif  // TAGSIFT_FUZZ_SCENARIO_MUTATOR_H_
