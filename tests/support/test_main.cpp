// The main of every test program: GoogleTest and GoogleMock, plus an exit code that shows a
// skip. A program whose tests all passed but some skipped (GTEST_SKIP) or left a part out
// (ReportSkippedPart) ends with kSkipExitCode; a failure still ends with 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "support/skips.h"

namespace testsupport {
namespace {

std::mutex g_lock;
std::set<std::string> g_reported;
int g_parts = 0;

bool RequireAllBuilds() {
    const char* v = std::getenv("NAXO_REQUIRE_ALL_BUILDS");
    return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

bool BuildRuns(int b) {
    __builtin_cpu_init();
    switch (b) {
        case 0: return true;
        case 1: if (__builtin_cpu_supports("ssse3")) return true; ReportSkippedPart("build B", "this processor lacks SSSE3"); return false;
        case 2: if (__builtin_cpu_supports("sse4.1")) return true; ReportSkippedPart("build C", "this processor lacks SSE4.1"); return false;
        default: if (__builtin_cpu_supports("avx")) return true; ReportSkippedPart("build D", "this processor lacks AVX"); return false;
    }
}

void ReportSkippedPart(const char* what, const char* why) {
    const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
    std::string test = t ? std::string(t->test_suite_name()) + "." + t->name() : std::string("(no test)");
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (!g_reported.insert(test + "\n" + what).second) return;
        ++g_parts;
    }
    // Not GoogleTest's own "[  SKIPPED ]" mark: CTest's skip pattern on it would hide a failure.
    std::printf("[ SKIP PART ] %s: %s left out (%s)\n", test.c_str(), what, why);
    std::fflush(stdout);
    if (RequireAllBuilds())
        ADD_FAILURE() << what << " was left out (" << why << ") and NAXO_REQUIRE_ALL_BUILDS is set";
}

int SkippedPartCount() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_parts;
}

}  // namespace testsupport

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    int rc = RUN_ALL_TESTS();
    const testing::UnitTest& u = *testing::UnitTest::GetInstance();
    int skipped = u.skipped_test_count(), parts = testsupport::SkippedPartCount();
    if (rc == 0 && (skipped > 0 || parts > 0)) {
        std::printf("[ SKIP ] %d test(s) skipped, %d part(s) left out\n", skipped, parts);
        for (int i = 0; i < u.total_test_suite_count(); ++i) {
            const testing::TestSuite& s = *u.GetTestSuite(i);
            for (int j = 0; j < s.total_test_count(); ++j) {
                const testing::TestInfo& t = *s.GetTestInfo(j);
                if (t.should_run() && t.result()->Skipped())
                    std::printf("[ SKIP ] %s.%s\n", s.name(), t.name());
            }
        }
        return testsupport::kSkipExitCode;
    }
    return rc;
}
