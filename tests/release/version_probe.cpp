// version_probe FILE: prints FILE's version resource as Windows itself reads it (the API behind
// Explorer's file properties), one "Key=Value" line each, for the release package checks.
// Exit code 1 when the file has no readable version resource.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The first call only measures. Given a length of -1 it counts the terminator too, so "abc" yields
// 4 and the string is cut back to 3 after the conversion.
std::string Utf8(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // 0 is a failed conversion and 1 a lone terminator; both give an empty string.
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

std::string Version(DWORD high, DWORD low) {
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(high)),
                static_cast<unsigned long>(LOWORD(high)), static_cast<unsigned long>(HIWORD(low)),
                static_cast<unsigned long>(LOWORD(low)));
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: version_probe FILE\n", stderr);
    // Wrong usage has its own exit code, apart from the 1 for a file whose version data cannot be
    // read.
    return 2;
  }
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
  if (size == 0) {
    std::fprintf(stderr, "version_probe: no version resource (error %lu)\n", GetLastError());
    return 1;
  }
  // VerQueryValueW returns pointers into this buffer instead of copies, so it must stay alive and
  // unresized until the last value is printed.
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(argv[1], 0, size, block.data())) {
    std::fprintf(stderr, "version_probe: GetFileVersionInfoW failed (error %lu)\n", GetLastError());
    return 1;
  }

  void* value = nullptr;
  UINT length = 0;
  // The lone backslash asks for the root block, the fixed numeric part. The length check comes
  // before the cast, so a truncated block is not read as a full structure.
  if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    std::fputs("version_probe: no fixed file information\n", stderr);
    return 1;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  std::printf("Signature=0x%08lX\n", static_cast<unsigned long>(fixed->dwSignature));
  std::printf("FixedFileVersion=%s\n", Version(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
  std::printf("FixedProductVersion=%s\n", Version(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
  std::printf("FixedFileType=%lu\n", static_cast<unsigned long>(fixed->dwFileType));

  // Mirrors one entry of the translation array, language word first. Only the first entry is used,
  // even if the resource lists more.
  struct Translation {
    WORD language;
    WORD codePage;
  };
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) ||
      length < sizeof(Translation)) {
    std::fputs("version_probe: no translation\n", stderr);
    return 1;
  }
  const auto* translation = static_cast<const Translation*>(value);
  wchar_t language[16];
  // String tables are keyed by these eight hex digits: language 0x0409 with code page 0x04B0 gives
  // "040904B0". The zero padding is needed for the key to match.
  std::swprintf(language, 16, L"%04X%04X", translation->language, translation->codePage);
  std::printf("Translation=%s\n", Utf8(language).c_str());

  static const wchar_t* const kNames[] = {L"CompanyName",      L"FileDescription",  L"FileVersion",
                                          L"InternalName",     L"LegalCopyright",   L"OriginalFilename",
                                          L"ProductName",      L"ProductVersion"};
  for (const wchar_t* name : kNames) {
    // For that key the first path is \StringFileInfo\040904B0\CompanyName.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\") + language + L"\\" + name;
    // A name the table lacks prints no line and leaves the exit code at 0, so a caller has to
    // notice the absent key itself.
    if (VerQueryValueW(block.data(), path.c_str(), &value, &length) && length > 0) {
      std::printf("%s=%s\n", Utf8(name).c_str(), Utf8(static_cast<const wchar_t*>(value)).c_str());
    }
  }
  return 0;
}
