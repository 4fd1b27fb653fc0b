// Helpers shared by the back-ends; seen by platform/ only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat::internal {

std::size_t Utf16Length(const char16_t* text);

// Both return a malloc'ed, NUL-terminated copy (free with std::free), or null when the heap
// refuses. Unpaired surrogates and malformed UTF-8 become U+FFFD.
char* Utf16ToUtf8Alloc(const char16_t* text, std::size_t length);
char16_t* Utf8ToUtf16Alloc(const char* text, std::size_t length);

// The OS profile-structure form: each byte as two upper-case hex digits, then the checksum
// byte (sum of the bytes modulo 256). out needs 2 * (size + 1) + 1 characters.
void EncodeProfileStruct(const void* data, std::uint32_t size, char* out);
// Accepts exactly 2 * (size + 1) hex digits whose checksum matches; data is written only then.
bool DecodeProfileStruct(const char* text, std::size_t length, void* data, std::uint32_t size);

}  // namespace plat::internal
