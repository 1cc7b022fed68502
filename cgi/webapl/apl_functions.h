// The application functions of the sample site. Each is the body of the
// export of the same name (apl_exports.cpp), which the gateway calls by the
// name in its function table.
#ifndef ZEL_CGI_WEBAPL_APL_FUNCTIONS_H
#define ZEL_CGI_WEBAPL_APL_FUNCTIONS_H

#include "zel_form.h"

namespace zel::webapl {

[[nodiscard]] int userLogon(const zel::FormItem* items, int count);
[[nodiscard]] int userLogoff(const zel::FormItem* items, int count);
[[nodiscard]] int returnMenu(const zel::FormItem* items, int count);
[[nodiscard]] int memberDetail(const zel::FormItem* items, int count);
[[nodiscard]] int getMemberInf(const zel::FormItem* items, int count);
[[nodiscard]] int getZipCode(const zel::FormItem* items, int count);
[[nodiscard]] int getZipFile(const zel::FormItem* items, int count);

}  // namespace zel::webapl

#endif
