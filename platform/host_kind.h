// The file manager each build serves: Total Commander on Windows, Double Commander elsewhere.
// Code that differs by host rather than by operating system asks this flag, so that the reason
// for the difference stays visible where the OS macro would hide it.
#pragma once

#if defined(_WIN32)
#define WCX_DOUBLE_COMMANDER 0
#else
#define WCX_DOUBLE_COMMANDER 1
#endif
