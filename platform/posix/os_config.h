// Included first by the POSIX back-end's files: 32-bit builds get 64-bit file sizes and times
// (files beyond 2 GiB, dates beyond 2038), as 64-bit builds have them anyway. Nothing of these
// types crosses the layer's interface, so the choice stays inside the back-end.
#pragma once

#if !defined(_FILE_OFFSET_BITS)
#define _FILE_OFFSET_BITS 64
#endif
#if !defined(_TIME_BITS)
#define _TIME_BITS 64
#endif
