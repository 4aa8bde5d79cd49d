// Message texts of the configuration library and the backup tool, by
// number: the catalogue text (runtime/msgcat.h), kept for the process once
// found; a text that is not found, or whose printf conversions do not fit
// the caller's argument types (msgcat.h's type string), gives the built-in
// text, and a text not found is looked up again on the next call.
#pragma once
#include <stdint.h>

extern "C" {
const char *kqmsg_text(int32_t number, const char *args, const char *builtin);
}
