/*
 * Prints a table comparing pairs of benchmarks after running them all. Each benchmark file
 * registers its pairs through CompareWith from static objects before main starts. main strips its
 * own --pin option and runs every benchmark through a console reporter that also records each
 * run's real time per iteration. It then looks up each pair's times by the same "name/args" keys
 * the files registered and prints one ratio line per pair.
 */
#include "bench_main.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

namespace kmxbench {
namespace {

// A function-local static, so CompareWith calls from other files' static constructors find it
// built whatever their initialization order.
std::vector<std::pair<std::string, std::string>>& Pairs() {
  static std::vector<std::pair<std::string, std::string>> pairs;
  return pairs;
}

// Keeps the mean real time per iteration of every run ("name" or "name/args"), besides
// printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Keys match the names given to CompareWith, for example "BM_ItemReader/5"; a later run with
    // the same key replaces the earlier time.
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median")
        times[r.run_name.function_name +
              (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

void CompareWith(const std::string& subject, const std::string& floor) {
  Pairs().emplace_back(subject, floor);
}

}  // namespace kmxbench

int main(int argc, char** argv) {
  // --pin: run on CPU 0 only (the peer process inherits it), for steadier figures.
  bool pin = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pin") == 0) {
      pin = true;
      continue;
    }
    args.push_back(argv[i]);
  }
  if (pin) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(0, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
  }
  // Only the arguments without --pin are passed on, so benchmark::Initialize never sees that
  // option.
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  kmxbench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-40s %-40s %s%s\n", "benchmark", "floor", "ratio", pin ? " (pinned to CPU 0)" : "");
  for (const auto& [subject, floor] : kmxbench::Pairs()) {
    auto s = reporter.times.find(subject), f = reporter.times.find(floor);
    // A pair is skipped when either side wasn't run or the floor's time isn't positive. A subject
    // at 12 ms over a floor at 8 ms prints 1.500x.
    if (s == reporter.times.end() || f == reporter.times.end() || f->second <= 0) continue;
    std::printf("%-40s %-40s %.3fx\n", subject.c_str(), floor.c_str(), s->second / f->second);
  }
  benchmark::Shutdown();
  return 0;
}
