// Wine's own reg.exe run from a test, so that registry contents are checked from outside the
// process that wrote them.
#pragma once

#include <windows.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mctest {

// Runs reg.exe with the arguments and answers what it printed.
inline std::string RunReg(const std::wstring& arguments) {
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(system) + L"\\reg.exe\" " + arguments;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return "<no pipe>";
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process = {};
  std::vector<wchar_t> line(command.begin(), command.end());
  line.push_back(L'\0');
  const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                                      &startup, &process);
  CloseHandle(writeEnd);
  std::string output;
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got) output.append(buffer, got);
    WaitForSingleObject(process.hProcess, 30000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  } else {
    output = "<reg.exe did not start>";
  }
  CloseHandle(readEnd);
  return output;
}

struct RegValue {
  std::string type, data;
};

// The values reg query lists, by name: "    Name    REG_TYPE    data".
inline std::map<std::string, RegValue> QueryValues(const std::wstring& key, const std::wstring& root = L"HKCU") {
  std::map<std::string, RegValue> values;
  std::istringstream lines(RunReg(L"query \"" + root + L"\\" + key + L"\""));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("    ", 0) != 0) continue;
    const size_t typeAt = line.find("    REG_", 4);
    if (typeAt == std::string::npos) continue;
    const size_t dataAt = line.find("    ", typeAt + 4);
    RegValue value;
    value.type = line.substr(typeAt + 4, dataAt == std::string::npos ? std::string::npos : dataAt - typeAt - 4);
    if (dataAt != std::string::npos) value.data = line.substr(dataAt + 4);
    values[line.substr(4, typeAt - 4)] = value;
  }
  return values;
}

// Writes a REG_DWORD under HKCU\key, creating the key; false when the key cannot be opened.
inline bool SetUserDword(const std::wstring& key, const wchar_t* name, DWORD value) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS)
    return false;
  const LONG status = RegSetValueExW(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(handle);
  return status == ERROR_SUCCESS;
}

}  // namespace mctest
