// What a process must forget in a child made by fork (objects it owned,
// which the child does not). Windows makes no such children: there the hook
// is never called.
#ifndef ZEL_PLATFORM_PLAT_FORK_H
#define ZEL_PLATFORM_PLAT_FORK_H

namespace plat {

// Runs fn in the child after every fork of this process.
void atForkChild(void (*fn)());

}  // namespace plat

#endif
