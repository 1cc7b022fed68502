// A library whose load must fail when every symbol is bound at load time:
// it needs a function that nothing provides.
#include "zel_export.h"

extern "C" int zelTestNoSuchFunction(void);

ZEL_EXPORT int callsTheMissing(const void*, int) { return zelTestNoSuchFunction(); }
