// What a host (wcxhost, the tests) needs from the OS beyond the plug-ins' own layer: loading a
// plug-in, UTF-8 paths, making folders and replacing files, and watching the message boxes a
// plug-in opens. It lives in the host library (wcx_host_support), which no plug-in links.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plat {

// Loads a shared library by a UTF-8 path; 0 on failure (see LastErrorText()).
Handle LibraryLoad(const std::string& pathUtf8);
void* LibrarySymbol(Handle library, const char* name);
void LibraryFree(Handle library);
std::string LastErrorText();

// UTF-8 <-> UTF-16 for hosts (plug-ins use the ANSI code page instead). Lossless for file
// names, which are bytes on POSIX: a byte that is no part of UTF-8 travels as the lone
// surrogate U+DC00 + byte and comes back as that byte. Any other unpaired surrogate becomes
// U+FFFD, and *exact (when given) turns false.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const std::u16string& text, bool* exact = nullptr);

// The running executable's own path (UTF-8).
std::string ExecutablePath();
// An environment variable as UTF-8; empty when it is not set.
std::string EnvironmentVariable(const char* name);

// A path as the OS of this build spells it: on Windows builds run under Wine an absolute POSIX
// path becomes "Z:\..."; elsewhere the path is returned unchanged.
std::string NativePath(const std::string& posixOrNativePath);

// Folders and replacements as a user makes them; the plug-ins have their own, safer way to
// put a file in place (FileReplace, FileMoveNew). FileMoveReplace fails as fault kind kFileMove.
bool DirectoryCreate(const char16_t* path);
bool FileMoveReplace(const char16_t* from, const char16_t* to);

// Windows: whether a file carries the hidden and system attributes, and giving them to it, so
// that tests can see them survive a replacement. POSIX has neither: false.
bool FileHiddenSystem(const std::u16string& path);
bool MakeFileHiddenSystem(const std::u16string& path);
// Windows: sets or takes away a file's read-only attribute. POSIX has none: false.
bool MakeFileReadOnly(const std::u16string& path, bool readOnly);
// Windows: opens a file for reading the way an indexer or a virus scanner does, sharing read
// and write (and delete when shareDelete), so that a test can hold a writer's new file for a
// while; kNoHandle on failure and on POSIX. Close it with FileClose.
Handle FileOpenAsScanner(const std::u16string& path, bool shareDelete);

// One message box a plug-in opened; recorded and dismissed by the capture.
struct CapturedBox {
  std::string title;
  std::string text;
  std::int32_t flags = 0;
};

// Windows: a CBT hook on the calling thread records each message box and closes it.
// POSIX: the capture is fed by CaptureCallback, which a host passes to a plug-in's
// ExtensionInitialize (and which SetHostMessageBox accepts for in-process tests).
void BeginBoxCapture();
void EndBoxCapture();
std::vector<CapturedBox> TakeCapturedBoxes();
int CaptureCallback(const char* textUtf8, const char* captionUtf8, std::int32_t flags);

}  // namespace plat
