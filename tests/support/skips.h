// Visible skips. A test that leaves out part of its work (a build of the primitive library the
// processor cannot run) says so here: the line is printed, and the program ends with
// kSkipExitCode when nothing failed, which CTest shows as a skip. Under NAXO_REQUIRE_ALL_BUILDS=1
// (set for CI) a skipped build is a failure instead.
#pragma once

namespace testsupport {

constexpr int kSkipExitCode = 77;

// Whether this processor runs build b of the primitive library (0..3 = A..D); asks the
// processor itself, never the library's dispatch seam (tests may replace it). A build that
// cannot run is reported once per test.
bool BuildRuns(int b);

// Reports that the current test left out `what` (printed once per test and what).
void ReportSkippedPart(const char* what, const char* why);

// Skipped parts reported so far in this program.
int SkippedPartCount();

}  // namespace testsupport
