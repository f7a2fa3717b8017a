#pragma once
// How ConfinedDir resolves the directory part of a name beneath its directory.
//
// kKernel: the kernel's own beneath-resolution (openat2 with RESOLVE_BENEATH), where the
// kernel offers it. kWalk: a component-by-component walk that holds a handle on each
// directory it passes, expands symbolic links itself and refuses absolute links and climbs
// above the directory; it serves kernels without openat2. Both give the same answers.

namespace quillmere {

enum class Resolver { kKernel, kWalk };

// The resolver in use: the kernel's when it is available, unless the walk is forced.
Resolver activeResolver();

// For tests: forces the walk (true) or returns to the automatic choice (false). Affects every
// ConfinedDir of the process; not to be changed while other threads use one.
void forceWalkResolver(bool on);

}  // namespace quillmere
