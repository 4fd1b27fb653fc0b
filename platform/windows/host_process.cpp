/*
 * Runs a child program to its end with its output and error streams sent to files, and returns its
 * exit code, or -1 on failure. RunProcess joins the arguments into one quoted command line, opens
 * both files as inheritable handles, starts the child on them and waits without a time limit. When
 * the second file cannot be opened or the process cannot start, the error is saved across the
 * cleanup for the caller to read.
 */
#include <windows.h>

#include "platform/host_process.h"
#include "platform/host_support.h"

namespace plat {
namespace {

std::wstring Wide(const std::string& utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

// Quotes one argument so that the C runtime's command-line parser gives it back unchanged:
// backslashes are literal except in front of a quotation mark.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  // An empty argument needs quotes too, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // One backslash before a quotation mark becomes three: two read back as the backslash, the
      // third escapes the mark.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  // The closing mark follows, so trailing backslashes are doubled or they would escape it.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

HANDLE OpenOutput(const std::string& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(Wide(NativePath(path)).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int RunProcess(const std::vector<std::string>& argv, const std::string& stdoutPath,
               const std::string& stderrPath) {
  if (argv.empty()) return -1;
  std::wstring line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line += L' ';
    AppendQuoted(line, Wide(i == 0 ? NativePath(argv[i]) : argv[i]));
  }
  HANDLE out = OpenOutput(stdoutPath);
  if (out == INVALID_HANDLE_VALUE) return -1;
  HANDLE err = OpenOutput(stderrPath);
  if (err == INVALID_HANDLE_VALUE) {
    const DWORD openError = GetLastError();
    CloseHandle(out);
    ::SetLastError(openError);
    return -1;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in == INVALID_HANDLE_VALUE ? nullptr : in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own mutable buffer.
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &startup, &process);
  const DWORD startError = started ? 0 : GetLastError();
  // The child holds inherited copies, so closing these does not cut off its output.
  CloseHandle(out);
  CloseHandle(err);
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (!started) {
    ::SetLastError(startError);
    return -1;
  }

  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  const BOOL known = GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return known ? static_cast<int>(code) : -1;
}

}  // namespace plat
