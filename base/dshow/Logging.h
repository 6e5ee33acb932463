// The trace log: one process-wide object that reads its settings once (the .ini beside the module,
// else HKLM\SOFTWARE\Debug\<module>) and appends lines with the local time, a fine clock and the
// thread id to a log file. Messages carry a category mask and a level. Logging never fails or
// stops its caller: missing settings mean no log, a file that cannot be opened or written is
// skipped.
#pragma once

#include <windows.h>

#include <cstdint>

#include <wxutil.h>

// Category bits of the mask, with the names used as setting keys.
enum LogCategory : uint32_t {
  LOG_TIMING = 0x1,
  LOG_TRACE = 0x2,
  LOG_MEMORY = 0x4,
  LOG_LOCKING = 0x8,
  LOG_ERROR = 0x10,
  LOG_CUSTOM1 = 0x20,
  LOG_CUSTOM2 = 0x40,
  LOG_CUSTOM3 = 0x80,
  LOG_CUSTOM4 = 0x100,
  LOG_CUSTOM5 = 0x200,
};

class Logging : public CCritSec {
public:
  static constexpr int kCategories = 10;
  static constexpr int kPathChars = 260;
  static constexpr int kMessageChars = 10240;

  // modulePath: the module whose settings and name are used; null for the module holding this
  // code. Reads the settings and, when they ask for it, opens the file and writes the header.
  explicit Logging(const wchar_t* modulePath = nullptr);
  ~Logging();
  Logging(const Logging&) = delete;
  Logging& operator=(const Logging&) = delete;

  // Some category in mask is configured at level or higher; *category: the first such, by bit.
  bool IsEnabledFor(uint32_t mask, uint32_t level, int* category = nullptr) const;
  // The line format around text, handed to WriteToFile (category, level, file and line are not
  // written).
  void WriteLine(int category, uint32_t level, const wchar_t* sourceFile, int sourceLine, const wchar_t* text);
  // Appends the line in the thread's ANSI code page. A write that fails closes the file.
  void WriteToFile(const wchar_t* line);

  bool AnyEnabled() const noexcept { return anyEnabled != 0; }
  bool EnableInRelease() const noexcept { return enableInRelease != 0; }
  bool IsFileOpen() const noexcept { return file != INVALID_HANDLE_VALUE; }
  const wchar_t* LogPath() const noexcept { return logPath; }
  const wchar_t* ModuleName() const noexcept { return moduleName; }
  uint32_t Level(int category) const noexcept { return category >= 0 && category < kCategories ? levels[category] : 0; }

private:
  void Init(const wchar_t* modulePath);
  bool ReadIniSettings(const wchar_t* modulePath);  // false when there is no .ini
  void ReadRegistrySettings();
  void OpenLogFile();
  void WriteHeader(const wchar_t* modulePath);

  HANDLE file = INVALID_HANDLE_VALUE;
  wchar_t logPath[kPathChars] = {};
  wchar_t moduleName[kPathChars] = {};
  uint32_t levels[kCategories] = {};
  uint8_t enableInRelease = 0;
  uint8_t anyEnabled = 0;
  int64_t frequency = 0;
};

// The holder of the single Logging object.
class LogOutput {
public:
  LogOutput() = default;
  virtual ~LogOutput() = default;
  Logging logging;
};

// The process's log, created on first use (once, also when two threads ask together) and
// destroyed when the module unloads; a call after that creates it again. Null when memory runs
// out.
Logging* GetLogger();

// Written when a category of mask is enabled at level, "EnableInRelease" is set and the file is
// open: the printf-style wide message (%s a wide string), cut at 10240 characters.
void LogMessage(uint32_t mask, uint32_t level, const wchar_t* format, ...);
// The same without requiring an open file.
void LogMessageAt(uint32_t mask, uint32_t level, const wchar_t* sourceFile, int sourceLine, const wchar_t* format, ...);
// Whether LogMessage of this mask and level can write at all: lets a caller skip building costly
// arguments (a CDisp2 per streamed sample) while the log is off.
bool LogEnabled(uint32_t mask, uint32_t level);

// A media time (100-ns units) as text: "[-][D days ][H hrs ][M mins ]S.mmm sec".
class CDisp2 {
public:
  explicit CDisp2(LONGLONG time) noexcept;
  operator const wchar_t*() const noexcept { return text; }
  const wchar_t* Text() const noexcept { return text; }

private:
  void Append(const wchar_t* format, long long value, long long second = 0) noexcept;
  wchar_t text[50] = {};
};
