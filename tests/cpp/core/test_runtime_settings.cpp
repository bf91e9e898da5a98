// The OpenMP settings that would end the process, as the environment holds
// them: which are dropped, and that the others are left as they are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "envelopes/core/runtime_settings.h"

using namespace ondulix;

namespace {

// Drives drop_fatal_runtime_settings through the real process environment: a case clears these
// variables, sets one, makes the call, then looks at both the returned problems and what getenv
// still gives. The list keeps cases independent, since a fatal value inherited from the shell
// would be reported as well. A last test sets three variables at once to check the order of the
// reports.
const char* const kChecked[] = {"OMP_NUM_THREADS",     "OMP_STACKSIZE",   "KMP_STACKSIZE",
                                "GOMP_STACKSIZE",      "KMP_STACKOFFSET", "KMP_GTID_MODE",
                                "KMP_FORCE_REDUCTION", "KMP_CPUINFO_FILE"};

struct Case {
  const char* variable;
  const char* value;
  bool dropped;
};

class RuntimeSettings : public ::testing::TestWithParam<Case> {};

TEST_P(RuntimeSettings, DropsExactlyTheFatalOnes) {
  const Case c = GetParam();
  // Clearing comes first because a failed ASSERT leaves the function before the unsetenv at its
  // end, so an earlier case may have left its variable set.
  for (const char* v : kChecked) unsetenv(v);
  setenv(c.variable, c.value, 1);
  const std::vector<SettingProblem> found = drop_fatal_runtime_settings();
  if (c.dropped) {
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].variable, c.variable);
    EXPECT_EQ(found[0].value, c.value);
    EXPECT_FALSE(found[0].why.empty());
    EXPECT_FALSE(found[0].instead.empty());
    EXPECT_EQ(std::getenv(c.variable), nullptr);
  } else {
    // The message is evaluated only when the check fails, that is when found has an element, so
    // found[0] is never read from an empty vector.
    EXPECT_TRUE(found.empty()) << found[0].why;
    ASSERT_NE(std::getenv(c.variable), nullptr);
    EXPECT_EQ(std::string(std::getenv(c.variable)), c.value);
  }
  unsetenv(c.variable);
}

// The count limit has a case on each side: 4194304 stays and 4194305 goes. In a list,
// "3,99999999999" stays although 99999999999 alone goes, while "4,abc" goes, so a later entry can
// be fatal by its form even where its size is not.
INSTANTIATE_TEST_SUITE_P(
    Values, RuntimeSettings,
    ::testing::Values(
        // Counts: blank, signs, other symbols, beyond what Linux runs.
        Case{"OMP_NUM_THREADS", "", true}, Case{"OMP_NUM_THREADS", " ", true},
        Case{"OMP_NUM_THREADS", "\t", true}, Case{"OMP_NUM_THREADS", "-1", true},
        Case{"OMP_NUM_THREADS", "+4", true}, Case{"OMP_NUM_THREADS", "4\n", true},
        Case{"OMP_NUM_THREADS", "4,abc", true}, Case{"OMP_NUM_THREADS", "1e3", true},
        Case{"OMP_NUM_THREADS", "99999999999", true}, Case{"OMP_NUM_THREADS", "4194305", true},
        Case{"OMP_NUM_THREADS", "4", false}, Case{"OMP_NUM_THREADS", "4,2", false},
        Case{"OMP_NUM_THREADS", " 4 ", false}, Case{"OMP_NUM_THREADS", "4,", false},
        Case{"OMP_NUM_THREADS", ",", false}, Case{"OMP_NUM_THREADS", "0", false},
        Case{"OMP_NUM_THREADS", "4194304", false}, Case{"OMP_NUM_THREADS", "3,99999999999", false},
        // Stack sizes: what no thread gets, in every unit; the runtime's own refusals stay.
        Case{"OMP_STACKSIZE", "99999999999999", true}, Case{"OMP_STACKSIZE", "1E", true},
        Case{"OMP_STACKSIZE", "1Z", true}, Case{"OMP_STACKSIZE", "2M", false},
        Case{"OMP_STACKSIZE", "512k", false}, Case{"OMP_STACKSIZE", "2 MB", false},
        Case{"OMP_STACKSIZE", "abc", false}, Case{"OMP_STACKSIZE", "0.5M", false},
        Case{"KMP_STACKSIZE", "99999999999999999999", true},
        Case{"KMP_STACKSIZE", "2097152", false}, Case{"GOMP_STACKSIZE", "1P", true},
        Case{"KMP_STACKOFFSET", "1E", true}, Case{"KMP_STACKOFFSET", "64", false},
        // Modes and names the runtime ends the process on.
        Case{"KMP_GTID_MODE", "0", true}, Case{"KMP_GTID_MODE", "1", true},
        Case{"KMP_GTID_MODE", "abc", true}, Case{"KMP_GTID_MODE", "3", false},
        Case{"KMP_GTID_MODE", "12", false}, Case{"KMP_FORCE_REDUCTION", "crit", true},
        Case{"KMP_FORCE_REDUCTION", "Tree", false},
        Case{"KMP_CPUINFO_FILE", "/nonexistent/cpuinfo", true},
        Case{"KMP_CPUINFO_FILE", "/dev/null", true},
        Case{"KMP_CPUINFO_FILE", "/proc/cpuinfo", false}));

TEST(RuntimeSettingsAll, EachFatalOneIsNamedInOrder) {
  for (const char* v : kChecked) unsetenv(v);
  setenv("OMP_NUM_THREADS", "", 1);
  setenv("OMP_STACKSIZE", "1E", 1);
  setenv("KMP_STACKSIZE", "4M", 1);
  const std::vector<SettingProblem> found = drop_fatal_runtime_settings();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].variable, "OMP_NUM_THREADS");
  EXPECT_EQ(found[1].variable, "OMP_STACKSIZE");
  EXPECT_EQ(std::string(std::getenv("KMP_STACKSIZE")), "4M");
  // Only this variable needs clearing, as the call has dropped the other two.
  unsetenv("KMP_STACKSIZE");
}

}  // namespace
