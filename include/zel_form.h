// The form item and the form item array: the CGI gateway builds the array
// from the submitted form data and hands it to an application function. The
// gateway and the application libraries are built separately, so the layout
// of a form item is binding between them: 288 bytes, name then value.
#ifndef ZEL_INCLUDE_ZEL_FORM_H
#define ZEL_INCLUDE_ZEL_FORM_H

#include <cstddef>

namespace zel {

// Name: at most 31 characters and the terminator.
constexpr size_t kFormNameSize = 32;
// Value: at most 255 characters and the terminator.
constexpr size_t kFormValueSize = 256;

// One decoded field of the form, both texts zero-terminated.
struct FormItem {
  char name[kFormNameSize];
  char value[kFormValueSize];
};
static_assert(sizeof(FormItem) == kFormNameSize + kFormValueSize, "form item must stay 288 bytes");
static_assert(offsetof(FormItem, value) == kFormNameSize, "value follows the name directly");

// Items after the 128th of a form are ignored; the array is 128 items,
// 36864 bytes.
constexpr int kFormItemMax = 128;
constexpr size_t kFormArraySize = kFormItemMax * sizeof(FormItem);

// Form data (query string and request body together): at most 36863
// characters and the terminator.
constexpr size_t kFormDataSize = 36864;

// The form item the gateway dispatches on, and the text that stands for an
// empty form (one item of that name with an empty value).
constexpr char kFormNextCgi[] = "nextcgi";
constexpr char kFormVisitor[] = "visitor";

// An application function, exported by name (C calling convention) from an
// application library and named in the gateway's function table. It gets the
// gateway's array (valid only during the call) and the number of items in it.
// Returns 0 after writing the whole page, CGI header included, to standard
// output and flushing it; any other value means it wrote nothing, and the
// gateway calls it again with the same arguments while errno says the back
// end could not be reached (ECONNREFUSED) or dropped the connection
// (ECONNRESET, ECONNABORTED, EPIPE, ENOTCONN), and never after any other
// failure. Every item's name and value is Shift_JIS text: the gateway
// refuses a form that holds anything else.
using AppFunction = int(const FormItem* items, int count);

}  // namespace zel

#endif
