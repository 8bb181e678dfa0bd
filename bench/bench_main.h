// Shared main of the benchmarks: runs them, then prints each benchmark's time as a ratio of
// its floor, the benchmark it names as "floor" and measured in the same run.
#pragma once

#include <string>

namespace kmxbench {
// Declares that `subject` is compared with `floor` in the closing ratio table.
void CompareWith(const std::string& subject, const std::string& floor);
}
