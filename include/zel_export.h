// Marks a function as an export of its shared library: undecorated name, C
// calling convention. Everything else in a library stays hidden.
//
// Every exported function is ZEL_NOEXCEPT and runs its body inside
// zel::exportGuard: nothing the body throws (an allocation failure, a bug)
// crosses into the caller, which may be C code, the CGI gateway or the
// database server (the CSV module runs inside PostgreSQL, where an escaping
// exception ends the server process).
#ifndef ZEL_INCLUDE_ZEL_EXPORT_H
#define ZEL_INCLUDE_ZEL_EXPORT_H

// The build names the attribute where the object format differs (PE:
// dllexport); ELF takes the default visibility.
#ifndef ZEL_EXPORT_ATTRIBUTE
#define ZEL_EXPORT_ATTRIBUTE __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define ZEL_EXPORT extern "C" ZEL_EXPORT_ATTRIBUTE
#define ZEL_NOEXCEPT noexcept
#else
#define ZEL_EXPORT ZEL_EXPORT_ATTRIBUTE
#define ZEL_NOEXCEPT
#endif

#ifdef __cplusplus
namespace zel {

// The body's result, or `failure` when the body throws.
template <typename R, typename Body>
R exportGuard(R failure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return failure;
  }
}

// The same, running onThrow (which must not throw) before `failure` is
// returned: for exports whose failure carries more than the result.
template <typename R, typename Body, typename OnThrow>
R exportGuard(R failure, Body&& body, OnThrow&& onThrow) noexcept {
  try {
    return body();
  } catch (...) {
    onThrow();
    return failure;
  }
}

// For exports without a result.
template <typename Body>
void exportGuard(Body&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace zel
#endif

#endif
