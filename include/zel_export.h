// Marks a function as an export of its shared library: undecorated name, C
// calling convention. Everything else in a library stays hidden.
#ifndef ZEL_EXPORT_H
#define ZEL_EXPORT_H

#ifdef __cplusplus
#define ZEL_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define ZEL_EXPORT __attribute__((visibility("default")))
#endif

#endif
