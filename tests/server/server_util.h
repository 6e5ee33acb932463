// Helpers of the COM server tests: the module's path, running regsvr32 and reg.exe as separate
// processes (their exit codes and output are the oracle, seen from outside our process).
#pragma once

#include <windows.h>

#include <string>

namespace servertest {

// naxo.ax as a Windows path (the build gives its Unix path; Wine maps / to Z:).
std::wstring ModulePath();

struct ProcessResult {
  DWORD exitCode = 0xFFFFFFFF;
  std::string output;  // stdout and stderr
};

// Runs a command line, waiting at most `milliseconds`; exitCode 0xFFFFFFFF when it did not end.
ProcessResult Run(const std::wstring& commandLine, DWORD milliseconds = 60000);

// reg.exe query <key> [/v name | /ve]: exit 0 and the output when the key (value) exists.
ProcessResult RegQuery(const std::wstring& key, const wchar_t* value = nullptr);

// "{7EC22329-...}" of a GUID.
std::wstring GuidText(const GUID& guid);

// Case-insensitive search of an ASCII needle in text.
bool Contains(const std::string& text, const std::string& needle);
std::string Narrow(const std::wstring& text);

}  // namespace servertest
