// The trace log: its settings from an .ini beside the module (a module path of our choosing in a
// scratch folder, and the test program itself for the process-wide log) or from HKLM, the log
// file with its numbered fall-backs, the header and line formats and the media-time text.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/dshow/Logging.h"
#include "tests/module_config/reg_query.h"

namespace {

// A fresh scratch folder per test, removed afterwards.
class LogTest : public ::testing::Test {
protected:
  // The fixture's tests each get a folder named from the process id and a counter, so test
  // programs running side by side do not share one. The counter is raised before use, so the first
  // folder of a process ends in "-1".
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    dir = std::wstring(temp) + L"naxo-log-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter);
    CreateDirectoryW(dir.c_str(), nullptr);
  }
  // Deletes the plain files and then the folder. DeleteFileW merely fails on ".", ".." and
  // subfolders, and RemoveDirectoryW takes only an empty folder, so a test that makes a subfolder
  // has to remove it itself, and log files have to be closed by now.
  void TearDown() override {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        DeleteFileW((dir + L"\\" + found.cFileName).c_str());
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(dir.c_str());
  }
  std::wstring Path(const std::wstring& name) const { return dir + L"\\" + name; }
  // Binary mode keeps the \r\n of the text as written; text mode would turn it into \r\r\n.
  void WriteIni(const std::wstring& name, const std::string& text) {
    std::ofstream out(Path(name).c_str(), std::ios::binary);
    out << text;
  }
  // A file that is missing or cannot be opened gives an empty string, so a later search for
  // expected text fails instead of the read.
  static std::string ReadAll(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
  // The path is narrowed character by character, so it has to be plain ASCII to arrive unchanged
  // in the .ini.
  std::string IniFor(int trace, int enable, const std::wstring& log) {
    std::string narrow(log.begin(), log.end());
    return "[Debug]\r\nTRACE=" + std::to_string(trace) + "\r\nEnableInRelease=" + std::to_string(enable) +
           "\r\nLogToFile=" + narrow + "\r\n";
  }

  std::wstring dir;
  // Static because gtest builds a new fixture object for each test; a plain member would start at
  // 0 again and repeat the folder name.
  static inline int counter = 0;
};

// Splits at \n and keeps a \r if there is one. Text that ends in a line break gives no extra empty
// line, which the exact line counts below rely on.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Upper case without leading zeros, to match the thread id as the log prints it: 0x1A2C gives
// "1A2C".
std::string Hex(DWORD v) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "%lX", static_cast<unsigned long>(v));
  return buffer;
}

// hour:minute:second.milliseconds, the clock's fraction with six decimals, two spaces, the
// thread id in hex, a space and the text.
const char kLinePrefix[] = R"(^\d{1,2}:\d{1,2}:\d{1,2}\.\d{3} 0\.\d{6}  0x[0-9A-F]+ )";

TEST_F(LogTest, IniBesideTheModuleOpensTheFileAndWritesTheHeaderFirst) {
  WriteIni(L"naxo.ini", IniFor(1, 1, Path(L"trace.log")));
  {
    // The inner scope destroys the logger before the file is read back. The module path naxo.ax
    // leads to naxo.ini, the same path with its extension replaced.
    Logging log(Path(L"naxo.ax").c_str());
    EXPECT_TRUE(log.AnyEnabled());
    EXPECT_TRUE(log.IsFileOpen());
    EXPECT_STREQ(log.ModuleName(), L"naxo.ax");
    EXPECT_EQ(log.Level(1), 1u);
    // The .ini sets TRACE alone, which is index 1; index 0 is absent from it and reads as level 0.
    EXPECT_EQ(log.Level(0), 0u);
  }
  const std::vector<std::string> lines = Lines(ReadAll(Path(L"trace.log")));
  ASSERT_EQ(lines.size(), 2u);  // the header carries a line break before the system's version
  EXPECT_TRUE(std::regex_search(
      lines[0], std::regex(std::string(kLinePrefix) +
                           R"(Log of naxo\.ax at time \d{4}/\d{1,2}/\d{1,2} \d{1,2}:\d{1,2}:\d{1,2} $)")))
      << lines[0];
  // The pattern above accepts any hex id; this pins it to the thread that built the logger.
  EXPECT_NE(lines[0].find(" 0x" + Hex(GetCurrentThreadId()) + " "), std::string::npos) << lines[0];
  EXPECT_TRUE(std::regex_search(
      lines[1], std::regex(R"(^\t\tOS version: MajorVersion \d+, MinorVersion \d+, BuildNumber \d+, PlatformId \d+, CSDVersion )")))
      << lines[1];
}

// Two separate conditions, each broken alone: first TRACE is 1 but EnableInRelease is 0, then
// EnableInRelease is 1 but no category has a level. In both the file must not even be created.
TEST_F(LogTest, NothingIsWrittenWithoutEnableInReleaseOrWithoutAnyCategory) {
  WriteIni(L"off.ini", IniFor(1, 0, Path(L"off.log")));
  {
    Logging log(Path(L"off.ax").c_str());
    EXPECT_FALSE(log.IsFileOpen());
  }
  EXPECT_FALSE(Exists(Path(L"off.log")));

  WriteIni(L"none.ini", IniFor(0, 1, Path(L"none.log")));
  {
    Logging log(Path(L"none.ax").c_str());
    EXPECT_FALSE(log.AnyEnabled());
    EXPECT_FALSE(log.IsFileOpen());
  }
  EXPECT_FALSE(Exists(Path(L"none.log")));
}

TEST_F(LogTest, CategoryAndLevelDecideWhatIsWritten) {
  // Bit n of the mask selects category n, and the message passes if its level is not 0 and not
  // above that category's level. TRACE is bit 1, so mask 0x2 at level 2 fails with TRACE=1 and
  // passes with TRACE=2. 0x400 is bit 10, past the ten categories 0 to 9. With 0x3, category 0 is
  // off and category 1 lets the message through.
  struct Case {
    uint32_t mask, level;
    int trace;
    bool written;
  } cases[] = {
      {0x2, 2, 1, false}, {0x2, 2, 2, true}, {0x2, 2, 3, true}, {0x2, 1, 1, true},
      {0x0, 1, 5, false}, {0x2, 0, 5, false}, {0x400, 1, 5, false}, {0x3, 1, 1, true},
  };
  for (const Case& c : cases) {
    WriteIni(L"lv.ini", IniFor(c.trace, 1, Path(L"lv.log")));
    // Built anew after the .ini is rewritten, so that it takes up this round's TRACE value.
    Logging log(Path(L"lv.ax").c_str());
    int category = -1;
    EXPECT_EQ(log.IsEnabledFor(c.mask, c.level, &category), c.written) << c.mask << " " << c.level << " " << c.trace;
    if (c.written) {
      EXPECT_EQ(category, 1);
    }
  }
}

TEST_F(LogTest, ATakenFileGoesToTheNumberedPaths) {
  const std::wstring path = Path(L"busy.log");
  // Share mode 0 makes further opens of the file fail while this handle lives, which forces the
  // logger on to the path with "0" appended.
  HANDLE first = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  WriteIni(L"busy.ini", IniFor(1, 1, path));
  {
    Logging log(Path(L"busy.ax").c_str());
    EXPECT_TRUE(log.IsFileOpen());
  }
  EXPECT_NE(ReadAll(path + L"0").find("Log of busy.ax"), std::string::npos);

  // Takes the "0" file too, which the logger above left behind, hence OPEN_ALWAYS. The next logger
  // finds both names taken and has to use "1".
  HANDLE second = CreateFileW((path + L"0").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  {
    Logging log(Path(L"busy.ax").c_str());
    EXPECT_TRUE(log.IsFileOpen());
  }
  EXPECT_NE(ReadAll(path + L"1").find("Log of busy.ax"), std::string::npos);
  // Both handles must be closed before TearDown, which could not delete files held open without
  // sharing.
  CloseHandle(first);
  CloseHandle(second);
}

TEST_F(LogTest, AFileThatCannotBeOpenedIsSkipped) {
  // The folder in the path does not exist, so the numbered names, which lie in the same folder,
  // cannot be opened either.
  WriteIni(L"gone.ini", IniFor(3, 1, Path(L"no-such-folder\\x.log")));
  Logging log(Path(L"gone.ax").c_str());
  EXPECT_TRUE(log.AnyEnabled());
  EXPECT_FALSE(log.IsFileOpen());
  // The logger is its own lock object; the lock is held here around the direct call to WriteLine.
  CAutoLock lock(&log);
  log.WriteLine(1, 1, nullptr, 0, L"nowhere to go");  // does nothing, fails nothing
  EXPECT_FALSE(Exists(Path(L"no-such-folder")));
}

TEST_F(LogTest, ModulePathsWhoseOnlyDotIsInAFolderUseNoIni) {
  // "C:\...\dir.v2\naxo": the .ini would be the folder's sibling, outside the module's folder.
  const std::wstring folder = Path(L"dir.v2");
  CreateDirectoryW(folder.c_str(), nullptr);
  // Cutting the module path at its last dot would turn "...\dir.v2\name" into "...\dir.ini". This
  // file lies exactly there with logging switched on, so a logger that read it would create
  // escaped.log.
  WriteIni(L"dir.ini", IniFor(1, 1, Path(L"escaped.log")));
  const std::wstring name = L"naxo-logtest-" + std::to_wstring(GetCurrentProcessId());
  const std::wstring key = L"SOFTWARE\\Debug\\" + name;
  {
    Logging log((folder + L"\\" + name).c_str());
    EXPECT_FALSE(log.IsFileOpen());
  }
  EXPECT_FALSE(Exists(Path(L"escaped.log")));
  // Without an .ini the logger falls back to a machine key named after the module, so the key is
  // removed here, and the subfolder too, which TearDown does not handle.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST_F(LogTest, WithoutIniTheMachineKeyIsCreatedWithEveryCategoryOff) {
  const std::wstring name = L"naxo-logtest-" + std::to_wstring(GetCurrentProcessId()) + L".ax";
  const std::wstring key = L"SOFTWARE\\Debug\\" + name;
  // Clears a key that an earlier run with the same process id may have left, so that the values
  // found below were made by this logger.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  {
    Logging log(Path(name).c_str());
    EXPECT_FALSE(log.AnyEnabled());
  }
  auto values = mctest::QueryValues(key, L"HKLM");
  for (const char* category :
       {"TIMING", "TRACE", "MEMORY", "LOCKING", "ERROR", "CUSTOM1", "CUSTOM2", "CUSTOM3", "CUSTOM4", "CUSTOM5"}) {
    EXPECT_EQ(values[category].type, "REG_DWORD") << category;
    EXPECT_EQ(values[category].data, "0x0") << category;
  }
  EXPECT_EQ(values["LogToFile"].type, "REG_SZ");
  EXPECT_EQ(values["LogToFile"].data, "");
  EXPECT_EQ(values.count("EnableInRelease"), 0u);

  // Settings in the key are read: TRACE 2, EnableInRelease 1 and a log path.
  HKEY handle = nullptr;
  // Writing under HKEY_LOCAL_MACHINE needs administrator rights; without them the test stops here.
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS, &handle), ERROR_SUCCESS);
  const DWORD two = 2, one = 1;
  RegSetValueExW(handle, L"TRACE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), sizeof two);
  RegSetValueExW(handle, L"EnableInRelease", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
  const std::wstring log = Path(L"machine.log");
  // The size of a REG_SZ value is counted in bytes and includes the terminating null, hence size()
  // + 1 times the character size.
  RegSetValueExW(handle, L"LogToFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(log.c_str()),
                 static_cast<DWORD>((log.size() + 1) * sizeof(wchar_t)));
  // A level of the wrong size is not taken and is written back as 0.
  const ULONGLONG wide = 5;
  RegSetValueExW(handle, L"ERROR", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&wide), sizeof wide);
  RegCloseKey(handle);
  {
    Logging second(Path(name).c_str());
    // Levels are indexed in the order of the category list above: TRACE is 1 and ERROR is 4.
    EXPECT_EQ(second.Level(1), 2u);
    EXPECT_EQ(second.Level(4), 0u);
    EXPECT_TRUE(second.EnableInRelease());
    EXPECT_TRUE(second.IsFileOpen());
  }
  EXPECT_EQ(mctest::QueryValues(key, L"HKLM")["ERROR"].type, "REG_DWORD");
  EXPECT_NE(ReadAll(log).find("Log of " + std::string(name.begin(), name.end())), std::string::npos);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
}

TEST_F(LogTest, ProcessLogBesideTheTestProgramFromTwoThreads) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring ini(self);
  // The process-wide log takes the running program as its module, so its .ini has to lie beside
  // the test executable and not in the scratch folder.
  ini = ini.substr(0, ini.rfind(L'.')) + L".ini";
  const std::wstring log = Path(L"process.log");
  {
    std::ofstream out(ini.c_str(), std::ios::binary);
    out << IniFor(1, 1, log);
  }
  // Two threads ask for the log first, together: one object.
  struct Job {
    HANDLE start;
    Logging* got = nullptr;
    int id = 0;
  };
  // A manual-reset event, so that a single SetEvent releases both threads; an auto-reset one would
  // let just one through.
  HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Job jobs[2] = {{start, nullptr, 0}, {start, nullptr, 1}};
  HANDLE threads[2];
  for (Job& job : jobs)
    threads[&job - jobs] = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
          Job* job = static_cast<Job*>(p);
          // The time limits here and in the wait below keep a failure from hanging the whole test
          // run.
          WaitForSingleObject(job->start, 20000);
          job->got = GetLogger();
          for (int i = 0; i < 200; ++i) LogMessage(LOG_TRACE, 1, L"thread %d line %d of %s", job->id, i, L"two");
          LogMessage(LOG_TRACE, 2, L"above the level");
          LogMessage(0, 1, L"no category");
          return 0;
        },
        &job, 0, nullptr);
  SetEvent(start);
  EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 20000), WAIT_OBJECT_0);
  for (HANDLE t : threads) CloseHandle(t);
  CloseHandle(start);
  // The settings were read when the threads first asked for the log, so the .ini can go now,
  // before an assertion can end the test and leave it beside the program.
  DeleteFileW(ini.c_str());
  ASSERT_NE(jobs[0].got, nullptr);
  EXPECT_EQ(jobs[0].got, jobs[1].got);

  // Close the file so it can be read whole and removed; the next call makes a new log.
  Logging* first = GetLogger();
  EXPECT_EQ(first, jobs[0].got);
  // The callers' cheap check agrees with what was written and what was not.
  EXPECT_TRUE(LogEnabled(LOG_TRACE, 1));
  EXPECT_FALSE(LogEnabled(LOG_TRACE, 2));
  EXPECT_FALSE(LogEnabled(0, 1));
  std::string text;
  {
    // The file is open for writing with read sharing.
    text = ReadAll(log);
  }
  const std::vector<std::string> lines = Lines(text);
  // Two header lines plus 200 lines from each of the two threads; the messages above the level or
  // without a category must add nothing.
  ASSERT_EQ(lines.size(), 2u + 400u);
  const std::regex line(std::string(kLinePrefix) + R"(thread [01] line \d+ of two$)");
  int matched = 0;
  for (size_t i = 2; i < lines.size(); ++i)
    if (std::regex_search(lines[i], line)) ++matched;
  EXPECT_EQ(matched, 400);  // whole lines, none interleaved
  EXPECT_EQ(text.find("above the level"), std::string::npos);
  EXPECT_EQ(text.find("no category"), std::string::npos);
}

// Times count units of 100 ns, 10000000 to the second. Parts that are zero are left out, as the
// minutes in the fifth case, and milliseconds are cut, not rounded: 12345678 is 1.2345678 s and
// prints 1.234. LLONG_MIN has no positive counterpart in 64 bits, so it checks that the sign is
// handled without negating the value as a LONGLONG.
TEST(CDisp2, MediaTimesAsText) {
  struct Case {
    LONGLONG t;
    const wchar_t* text;
  } cases[] = {
      {0, L"0.000 sec"},
      {15000000, L"1.500 sec"},
      {36000000000LL + 600000000LL + 10000000LL, L"1 hrs 1 mins 1.000 sec"},
      {-5000000, L"-0.500 sec"},
      {864000000000LL * 2 + 36000000000LL * 3 + 12345678, L"2 days 3 hrs 1.234 sec"},
      {LLONG_MIN, L"-10675199 days 2 hrs 48 mins 5.477 sec"},
  };
  for (const Case& c : cases) EXPECT_STREQ(CDisp2(c.t), c.text) << c.t;
}

}  // namespace
