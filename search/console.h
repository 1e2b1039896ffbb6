// The search core prints through a printf-like function that the entry point
// binds to the host's console (mexPrintf); the core itself never sees a host
// header.
#ifndef SOMRI_SEARCH_CONSOLE_H
#define SOMRI_SEARCH_CONSOLE_H

namespace somri {

using PrintFn = int (*)(const char* format, ...);

}  // namespace somri

#endif
