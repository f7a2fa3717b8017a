#pragma once
// Made-up collections shaped like the embedded catalog, for the guide's browser test and
// benchmarks: realistic lengths of paths, addresses and rights texts (about 435 CSV bytes per
// file), sections in turn, some files with a display name and a mirror.

#include "base/records.h"
#include "support/held_selection.h"

namespace quillmere::test {

// groups collections holding files files in all; the first holds largest of them and the rest
// share the remainder evenly. Every group's Bytes is the sum of its files' sizes.
HeldSelection syntheticSelection(int groups, int files, int largest);

}  // namespace quillmere::test
