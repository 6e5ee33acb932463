/*
 * Finds out what to log, opens the log file and turns printf-style calls into time-stamped lines
 * in it. The first GetLogger call builds the one log object, whose constructor reads levels from
 * the .ini or the registry, opens the file and writes a header. After that a message goes from
 * LogMessage or LogMessageAt through LogFormatted, which filters and formats it under the object's
 * own lock, to WriteLine and WriteToFile. The settings stay fixed after construction, while the
 * file handle can change when a write fails, so using the handle needs that lock. CDisp2 turns
 * media times into text.
 */
#include "base/dshow/Logging.h"

#include <cstdarg>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <vector>

namespace {

// The position is both the bit number in a mask and the index into levels: LOG_ERROR is 0x10, bit
// 4, and entry 4 is L"ERROR". The strings are also the setting names, so their order must stay in
// step with LogCategory.
const wchar_t* const kCategoryNames[Logging::kCategories] = {L"TIMING",  L"TRACE",   L"MEMORY",  L"LOCKING", L"ERROR",
                                                             L"CUSTOM1", L"CUSTOM2", L"CUSTOM3", L"CUSTOM4", L"CUSTOM5"};

// Copies src into dst of room characters, cut and always terminated.
void CopyText(wchar_t* dst, size_t room, const wchar_t* src) {
  if (!room) return;
  size_t i = 0;
  // i + 1 < room keeps a place for the terminator; a null src ends the loop at once and leaves dst
  // empty.
  for (; src && src[i] && i + 1 < room; ++i) dst[i] = src[i];
  dst[i] = L'\0';
}

// Appends a formatted piece to buffer (room characters in all); a piece that does not fit is cut.
void AppendFormat(wchar_t* buffer, size_t room, const wchar_t* format, ...) {
  // The end is found by the terminator, so buffer must hold a terminated string before the first
  // call.
  const size_t used = std::wcslen(buffer);
  if (used + 1 >= room) return;
  va_list args;
  va_start(args, format);
  _vsnwprintf(buffer + used, room - used - 1, format, args);
  va_end(args);
  // _vsnwprintf writes no terminator when the piece fills or overruns its space; the last place is
  // then the one right after the cut text.
  buffer[room - 1] = L'\0';
}

// The path of the module that holds this code.
void OwnModulePath(wchar_t* path, DWORD room) {
  path[0] = L'\0';
  HMODULE module = nullptr;
  // The address of a function finds the DLL or program that contains it, which need not be the
  // host program. UNCHANGED_REFCOUNT takes no reference, so no FreeLibrary has to follow.
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&GetLogger), &module))
    return;
  const DWORD n = ::GetModuleFileNameW(module, path, room);
  if (n == 0 || n >= room) path[0] = L'\0';  // cut short: no name to go by
}

// The module's name as one name: the text after the last backslash. "." and ".." name nothing.
bool UsableName(const wchar_t* name) {
  return name[0] && !(name[0] == L'.' && (!name[1] || (name[1] == L'.' && !name[2])));
}

}  // namespace

// ---- Logging

Logging::Logging(const wchar_t* modulePath) {
  wchar_t own[kPathChars];
  if (!modulePath) {
    OwnModulePath(own, kPathChars);
    modulePath = own;
  }
  Init(modulePath);
}

Logging::~Logging() {
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
}

void Logging::Init(const wchar_t* modulePath) {
  LARGE_INTEGER f = {};
  // Stays 0 if the query fails; WriteLine then leaves the clock column out instead of dividing by
  // zero.
  if (::QueryPerformanceFrequency(&f)) frequency = f.QuadPart;
  const wchar_t* slash = std::wcsrchr(modulePath, L'\\');
  CopyText(moduleName, kPathChars, slash ? slash + 1 : modulePath);
  logPath[0] = L'\0';
  // The .ini wins as a whole: once it can be opened, the registry is not read, even for keys the
  // .ini lacks.
  if (!ReadIniSettings(modulePath)) ReadRegistrySettings();
  for (uint32_t level : levels)
    if (level) anyEnabled = 1;
  if (!anyEnabled) return;
  if (logPath[0] && enableInRelease) OpenLogFile();
  WriteHeader(modulePath);
}

bool Logging::ReadIniSettings(const wchar_t* modulePath) {
  // The module's path with its extension replaced; only a dot of the file name counts, so the
  // .ini is always beside the module.
  const size_t length = std::wcslen(modulePath);
  const wchar_t* slash = std::wcsrchr(modulePath, L'\\');
  const wchar_t* dot = std::wcsrchr(modulePath, L'.');
  // In C:\v1.2\tool the last dot lies before the last backslash, so it belongs to a folder and no
  // .ini is looked for.
  if (length < 5 || !dot || (slash && dot < slash)) return false;
  const size_t stem = static_cast<size_t>(dot - modulePath);
  // The 5 is L".ini" with its terminator, so the stem can have at most 255 characters.
  if (stem + 5 > static_cast<size_t>(kPathChars)) return false;
  wchar_t ini[kPathChars];
  std::wmemcpy(ini, modulePath, stem);
  std::wmemcpy(ini + stem, L".ini", 5);

  // Opening the file tells a missing .ini from one without settings; the profile calls below would
  // answer both with their defaults.
  HANDLE probe = ::CreateFileW(ini, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(probe);
  for (int i = 0; i < kCategories; ++i) {
    const UINT level = ::GetPrivateProfileIntW(L"Debug", kCategoryNames[i], 0, ini);
    levels[i] = level;
  }
  enableInRelease = ::GetPrivateProfileIntW(L"Debug", L"EnableInRelease", 0, ini) != 0;
  ::GetPrivateProfileStringW(L"Debug", L"LogToFile", L"", logPath, kPathChars, ini);
  return true;
}

void Logging::ReadRegistrySettings() {
  // OwnModulePath leaves an empty path on failure, which gives an empty name here; the levels then
  // stay 0 and nothing is logged.
  if (!UsableName(moduleName)) return;
  wchar_t keyName[kPathChars + 16] = {};
  // The prefix with its backslashes is 15 characters and the name at most 259, so the 274 fit in
  // the 275 allowed.
  _snwprintf(keyName, kPathChars + 15, L"%ls\\%ls", L"SOFTWARE\\Debug", moduleName);
  HKEY key = nullptr;
  // Creates the key when it is missing, and asks for write access because absent values are filled
  // in below. A process refused that access reads no settings, even if the key exists.
  if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;  // every setting stays 0
  for (int i = 0; i < kCategories; ++i) {
    DWORD value = 0, type = 0, size = sizeof value;
    const LONG status =
        ::RegQueryValueExW(key, kCategoryNames[i], nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    // A level counts only as a four-byte REG_DWORD. A missing value or one of another type is set
    // to 0, so the key afterwards lists the category names ready for editing.
    if (status == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value) {
      levels[i] = value;
    } else {
      const DWORD zero = 0;
      ::RegSetValueExW(key, kCategoryNames[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
    }
  }
  {
    DWORD value = 0, type = 0, size = sizeof value;
    // Compared as signed, so 0x80000000 and above count as off. Nothing is written back when this
    // value is missing.
    if (::RegQueryValueExW(key, L"EnableInRelease", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof value && static_cast<LONG>(value) > 0)
      enableInRelease = 1;
  }
  {
    // At most 260 bytes with the terminator, of a string type and properly terminated.
    wchar_t text[kPathChars / 2 + 1] = {};
    // The size is in bytes: 260 bytes are 130 characters. A longer value makes the query fail and
    // is handled like a missing one.
    DWORD type = 0, size = kPathChars;
    const LONG status = ::RegQueryValueExW(key, L"LogToFile", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    const DWORD chars = size / sizeof(wchar_t);
    bool good = status == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) &&
                size % sizeof(wchar_t) == 0 && chars >= 1 && text[chars - 1] == L'\0';
    // A REG_MULTI_SZ list ends in two terminators; its first string becomes the path, as CopyText
    // stops at the first terminator.
    if (good && type == REG_MULTI_SZ) good = (chars >= 2 && text[chars - 2] == L'\0') || chars == 1;
    if (good) {
      CopyText(logPath, kPathChars, text);
    } else {
      logPath[0] = L'\0';
      ::RegSetValueExW(key, L"LogToFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    }
  }
  ::RegCloseKey(key);
}

void Logging::OpenLogFile() {
  auto open = [](const wchar_t* path) {
    // Without FILE_SHARE_WRITE a second process cannot open the same file for writing, which is
    // what sends it on to a numbered name. OPEN_ALWAYS keeps the lines of earlier runs.
    return ::CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  file = open(logPath);
  // Taken (another process has it): the same path with 0 to 49 appended.
  for (int n = 0; file == INVALID_HANDLE_VALUE && n < 50; ++n) {
    wchar_t numbered[kPathChars + 4] = {};
    // C:\a.log is followed by C:\a.log0, then C:\a.log1. If these fail too, file stays invalid and
    // WriteToFile drops its lines.
    _snwprintf(numbered, kPathChars + 3, L"%ls%d", logPath, n);
    file = open(numbered);
  }
}

void Logging::WriteHeader(const wchar_t* modulePath) {
  if (file == INVALID_HANDLE_VALUE) return;
  SYSTEMTIME now = {};
  ::GetLocalTime(&now);
  wchar_t header[1024] = {};
  AppendFormat(header, 1024, L"Log of %ls at time %d/%d/%d %d:%d:%d", moduleName, now.wYear, now.wMonth, now.wDay,
               now.wHour, now.wMinute, now.wSecond);

  // The module's file version, from the first translation that has one.
  wchar_t version[128] = {};
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(modulePath, &ignored);
  if (size) {
    std::vector<BYTE> block;
    // A failed allocation costs the header its version but does not throw out of the constructor.
    try {
      block.resize(size);
    } catch (...) {
      block.clear();
    }
    if (!block.empty() && ::GetFileVersionInfoW(modulePath, 0, size, block.data())) {
      struct Translation {
        WORD language, codePage;
      };
      Translation* translations = nullptr;
      UINT bytes = 0;
      if (::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &bytes)) {
        for (UINT i = 0; i < bytes / sizeof(Translation) && !version[0]; ++i) {
          wchar_t query[64];
          // Language 0x0409 with code page 0x04b0 asks for \StringFileInfo\040904b0\FileVersion.
          _snwprintf(query, 63, L"\\StringFileInfo\\%04x%04x\\FileVersion", translations[i].language,
                     translations[i].codePage);
          query[63] = L'\0';
          wchar_t* text = nullptr;
          UINT chars = 0;
          if (::VerQueryValueW(block.data(), query, reinterpret_cast<void**>(&text), &chars) && text && chars)
            CopyText(version, 128, text);
        }
      }
    }
  }
  AppendFormat(header, 1024, L"%ls", version);
  AppendFormat(header, 1024, L" ");
  AppendFormat(header, 1024, L"\n\t\t");

  OSVERSIONINFOW os = {};
  os.dwOSVersionInfoSize = sizeof os;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (::GetVersionExW(&os))
#pragma GCC diagnostic pop
    AppendFormat(header, 1024,
                 L"OS version: MajorVersion %lu, MinorVersion %lu, BuildNumber %lu, PlatformId %lu, CSDVersion %ls",
                 os.dwMajorVersion, os.dwMinorVersion, os.dwBuildNumber, os.dwPlatformId, os.szCSDVersion);
  // No lock is taken: this runs inside the constructor, before another thread can get the object.
  WriteLine(0, 0, nullptr, 0, header);
}

bool Logging::IsEnabledFor(uint32_t mask, uint32_t level, int* category) const {
  // Level 0 is refused because a category configured as 0, meaning off, would satisfy it. With
  // levels[4] at 3, mask 0x10 passes at level 2 and fails at level 4.
  if (level == 0 || (mask & ((1u << kCategories) - 1)) == 0) return false;
  for (int i = 0; i < kCategories; ++i)
    if ((mask & (1u << i)) && levels[i] >= level) {
      if (category) *category = i;
      return true;
    }
  return false;
}

void Logging::WriteLine(int, uint32_t, const wchar_t*, int, const wchar_t* text) {
  // The 128 extra places hold the columns and the newline: at most 13 characters of time, 9 of
  // clock and 12 of thread id, so a message of 10239 characters still fits whole.
  constexpr size_t kRoom = kMessageChars + 128;
  // Heap, not stack: a caller's thread may have little stack to spare.
  wchar_t* line = new (std::nothrow) wchar_t[kRoom];
  if (!line) return;
  line[0] = L'\0';
  SYSTEMTIME now = {};
  ::GetLocalTime(&now);
  AppendFormat(line, kRoom, L"%d:%d:%d.%03d ", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  if (frequency != 0) {
    LARGE_INTEGER counter = {};
    ::QueryPerformanceCounter(&counter);
    // The remainder is the fraction of the counter's current second: 25000000 at a frequency of
    // 10000000 prints 0.500000. It does not line up with the milliseconds before it.
    AppendFormat(line, kRoom, L"%f ", static_cast<double>(counter.QuadPart % frequency) / static_cast<double>(frequency));
  }
  AppendFormat(line, kRoom, L" 0x%X ", static_cast<unsigned>(::GetCurrentThreadId()));
  AppendFormat(line, kRoom, L"%ls", text ? text : L"");
  AppendFormat(line, kRoom, L"\n");
  WriteToFile(line);
  delete[] line;
}

// Once the log is shared this must run under its lock, as it does from LogFormatted: the seek and
// the write belong together, and a failed write changes file.
void Logging::WriteToFile(const wchar_t* line) {
  if (file == INVALID_HANDLE_VALUE || !line) return;
  // OPEN_ALWAYS starts at the beginning of an existing file; without the seek, new lines would
  // overwrite old ones.
  if (::SetFilePointer(file, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER)
    ::SetFilePointer(file, 0, nullptr, FILE_END);
  // The first call only measures. Length -1 includes the terminator in the count, so 1 means an
  // empty text, and bytes - 1 is written below to keep the terminator out of the file.
  const int bytes = ::WideCharToMultiByte(CP_THREAD_ACP, 0, line, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return;  // cannot be converted (or empty): not written
  char* converted = new (std::nothrow) char[bytes];
  if (!converted) return;
  if (::WideCharToMultiByte(CP_THREAD_ACP, 0, line, -1, converted, bytes, nullptr, nullptr) == bytes) {
    DWORD written = 0;
    // A file that cannot be written is let go, so that later lines cost nothing.
    if (!::WriteFile(file, converted, static_cast<DWORD>(bytes - 1), &written, nullptr)) {
      ::CloseHandle(file);
      file = INVALID_HANDLE_VALUE;
    }
  }
  delete[] converted;
}

// ---- the process's log

namespace {

// Guards the pointer g_output, not the log behind it. The log is built while this is held
// exclusively and the lock is not recursive, so its constructor must not call GetLogger.
SRWLOCK g_loggerLock = SRWLOCK_INIT;
LogOutput* g_output = nullptr;

void DestroyLogger() {
  ::AcquireSRWLockExclusive(&g_loggerLock);
  // The pointer is cleared under the lock and the object deleted outside it, so closing the file
  // does not hold up a GetLogger call.
  LogOutput* output = g_output;
  g_output = nullptr;
  ::ReleaseSRWLockExclusive(&g_loggerLock);
  delete output;
}

void FormatMessageText(wchar_t* buffer, const wchar_t* format, va_list args) {
  _vsnwprintf(buffer, Logging::kMessageChars - 1, format, args);
  buffer[Logging::kMessageChars - 1] = L'\0';  // longer text is cut
}

void LogFormatted(bool needFile, uint32_t mask, uint32_t level, const wchar_t* file, int line, const wchar_t* format,
                  va_list args) {
  Logging* log = GetLogger();
  // The cheap tests come first and need no lock, so a log that is off costs its callers little.
  if (!log || !format || !log->AnyEnabled() || !log->EnableInRelease()) return;
  // Held until the line is written, so lines from several threads do not mix.
  CAutoLock lock(log);
  if (needFile && !log->IsFileOpen()) return;  // under the lock: a failed write closes the file
  int category = 0;
  if (!log->IsEnabledFor(mask, level, &category)) return;
  wchar_t* text = new (std::nothrow) wchar_t[Logging::kMessageChars];
  if (!text) return;
  text[0] = L'\0';
  FormatMessageText(text, format, args);
  log->WriteLine(category, level, file, line, text);
  delete[] text;
}

}  // namespace

Logging* GetLogger() {
  ::AcquireSRWLockShared(&g_loggerLock);
  LogOutput* output = g_output;
  ::ReleaseSRWLockShared(&g_loggerLock);
  if (output) return &output->logging;
  ::AcquireSRWLockExclusive(&g_loggerLock);
  // Asked again because another thread may have made the log between the two locks.
  if (!g_output) {
    g_output = new (std::nothrow) LogOutput;
    // Registered at each creation, so a log made after DestroyLogger has run is registered as
    // well.
    if (g_output) std::atexit(DestroyLogger);
  }
  output = g_output;
  ::ReleaseSRWLockExclusive(&g_loggerLock);
  return output ? &output->logging : nullptr;
}

// Does not look at the file, so LogMessage may still write nothing after a true answer.
bool LogEnabled(uint32_t mask, uint32_t level) {
  Logging* log = GetLogger();
  // The settings are read once, when the log is made: no lock needed to look at them.
  return log && log->AnyEnabled() && log->EnableInRelease() && log->IsEnabledFor(mask, level);
}

void LogMessage(uint32_t mask, uint32_t level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogFormatted(true, mask, level, nullptr, 0, format, args);
  va_end(args);
}

void LogMessageAt(uint32_t mask, uint32_t level, const wchar_t* sourceFile, int sourceLine, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  // With false the message is formatted even when no file is open; WriteToFile then drops the
  // finished line.
  LogFormatted(false, mask, level, sourceFile, sourceLine, format, args);
  va_end(args);
}

// ---- CDisp2

CDisp2::CDisp2(LONGLONG t) noexcept {
  // Larger units are taken off first and left out when zero: 37234567890 becomes "1 hrs 2 mins
  // 3.456 sec".
  constexpr LONGLONG kDay = 864000000000LL, kHour = 36000000000LL, kMinute = 600000000LL, kSecond = 10000000LL;
  text[0] = L'\0';
  if (t < 0) {
    Append(L"-", 0);
    // LLONG_MIN has no positive counterpart, so it is shown as LLONG_MAX, one 100-ns unit less.
    // Even that is 10675199 days, which fits an int and the 50 places.
    t = t == LLONG_MIN ? LLONG_MAX : -t;
  }
  if (t >= kDay) {
    Append(L"%d days ", t / kDay);
    t %= kDay;
  }
  if (t >= kHour) {
    Append(L"%d hrs ", t / kHour);
    t %= kHour;
  }
  if (t >= kMinute) {
    Append(L"%d mins ", t / kMinute);
    t %= kMinute;
  }
  // Dividing by 10000 turns 100-ns units into whole milliseconds, cut rather than rounded.
  Append(L"%d.%3.3d sec", t / kSecond, (t % kSecond) / 10000);
}

void CDisp2::Append(const wchar_t* format, long long value, long long second) noexcept {
  // Both values are passed each time; a format with one %d ignores the second. The casts make them
  // the int that %d expects.
  AppendFormat(text, 50, format, static_cast<int>(value), static_cast<int>(second));
}
