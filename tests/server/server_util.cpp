/*
 * Runs child processes whose exit code and output the server tests judge, and converts paths,
 * GUIDs and text for comparison. Run sends the child's stdout and stderr into one pipe, polls it
 * against a deadline, then takes the exit code or ends the process. RegQuery only builds a reg.exe
 * command line and passes it to Run. Nothing is kept between calls.
 */
#include "server_util.h"

#include <objbase.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace servertest {

std::wstring ModulePath() {
  const std::string unix = NAXO_AX_PATH;
  std::wstring path = L"Z:";
  for (char c : unix) path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return path;
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

bool Contains(const std::string& text, const std::string& needle) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  return lower(text).find(lower(needle)) != std::string::npos;
}

ProcessResult Run(const std::wstring& commandLine, DWORD milliseconds) {
  ProcessResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
  // The pipe was created with both ends inheritable; the child needs only the write end.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets a mutable, terminated copy.
  std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
  line.push_back(L'\0');
  const BOOL started =
      CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  // While this process held its own copy of the write end, the pipe would never break and the peek
  // below could not report the child's end.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return result;
  }
  // Read until the child closes its end (it ends), within the time limit.
  const DWORD until = GetTickCount() + milliseconds;
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available) {
      DWORD got = 0;
      if (!ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) break;
      result.output.append(buffer, got);
      continue;
    }
    // The 10 ms wait also paces the polling. Output may arrive between the empty peek and the
    // exit, hence the drain.
    if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) {
      // Drain what is left.
      while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available) {
        DWORD got = 0;
        if (!ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0) break;
        result.output.append(buffer, got);
      }
      break;
    }
    // The signed difference survives the tick counter's wrap: until = 5 and now = 0xFFFFFFFB give
    // 10 ms left.
    if (static_cast<LONG>(until - GetTickCount()) <= 0) break;
  }
  if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &result.exitCode);
  } else {
    TerminateProcess(process.hProcess, 0xFFFFFFFF);
    result.exitCode = 0xFFFFFFFF;
  }
  CloseHandle(readEnd);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

ProcessResult RegQuery(const std::wstring& key, const wchar_t* value) {
  std::wstring line = L"reg.exe query \"" + key + L"\"";
  // Null asks for the key itself, an empty string for its default value (/ve), other text for that
  // named value.
  if (value) line += value[0] ? L" /v \"" + std::wstring(value) + L"\"" : std::wstring(L" /ve");
  return Run(line);
}

std::wstring GuidText(const GUID& guid) {
  // The text takes 38 characters and a terminator, so 40 are enough.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

}  // namespace servertest
