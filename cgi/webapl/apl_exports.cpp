// The exports of webApl.so: each runs its page function behind the export
// guard, so nothing thrown while a page is made reaches the gateway.
#include <cerrno>
#include <type_traits>

#include "apl_functions.h"
#include "zel_export.h"

namespace {

// A page function that throws fails without a system error code: the
// gateway shows its waiting page and does not call it again.
int guarded(zel::AppFunction* page, const zel::FormItem* items, int count) noexcept {
  return zel::exportGuard(
      -1, [&] { return page(items, count); }, [] { errno = 0; });
}

}  // namespace

#define ZEL_APL_EXPORT(name)                                            \
  ZEL_EXPORT int name(const zel::FormItem* items, int count) noexcept { \
    return guarded(zel::webapl::name, items, count);                    \
  }                                                                     \
  static_assert(std::is_convertible_v<decltype(&name), zel::AppFunction*>)

ZEL_APL_EXPORT(userLogon);
ZEL_APL_EXPORT(userLogoff);
ZEL_APL_EXPORT(returnMenu);
ZEL_APL_EXPORT(memberDetail);
ZEL_APL_EXPORT(getMemberInf);
ZEL_APL_EXPORT(getZipCode);
ZEL_APL_EXPORT(getZipFile);
