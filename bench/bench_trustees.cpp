// The trustee sync check at scale: kmxserv's database and the storage side's file of 10k,
// 100k and 1M paths (one trustee and one mask per path and side, 1% of them differing), and
// of one path with 10k and 100k trustees, read into the check's table and reported. The floor
// is a bare walk over both texts that finds the same elements without reading them. The
// per-item figure (time / paths or trustees) shows whether the cost per item grows with the
// table; the files are read from memory, so only the readers and the table are measured.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_main.h"
#include "kmxclient.h"
#include "trustees/check_state.h"

namespace {

struct Files {
  std::string kmx;
  std::string zaf;
  size_t items = 0;
};

// n paths, one trustee and one mask each; every 100th differs on the storage side.
Files ManyPaths(size_t n) {
  Files f;
  f.items = n;
  f.kmx = "<?xml version=\"1.0\"?>\n<volume_trustees>\n";
  f.zaf = "<zafReply><trusteeInfo>\n";
  for (size_t i = 0; i < n; ++i) {
    std::string path = "/dir" + std::to_string(i / 1000) + "/file" + std::to_string(i);
    std::string user = "u" + std::to_string(i);
    bool differs = i % 100 == 0;
    f.kmx += "<trustee path=\"" + path + "\"><name>." + user + ".org</name><rights>RWF</rights>"
             "</trustee>\n<inherited_rights_mask path=\"" + path + "\"><rights>R</rights>"
             "</inherited_rights_mask>\n";
    f.zaf += "<file><path>" + path + "</path><inheritedRightsFilter><read/>" +
             (differs ? "<write/>" : "") + "</inheritedRightsFilter><trustee><name>.CN=" + user +
             ".O=org.T=TREE.</name><rights><read/><write/>" + (differs ? "" : "<fileScan/>") +
             "</rights></trustee></file>\n";
  }
  f.kmx += "</volume_trustees>\n";
  f.zaf += "</trusteeInfo></zafReply>\n";
  return f;
}

// One path with n trustees on each side.
Files OnePath(size_t n) {
  Files f;
  f.items = n;
  f.kmx = "<volume_trustees>\n";
  f.zaf = "<zafReply><trusteeInfo>\n<file><path>/shared</path>";
  for (size_t i = 0; i < n; ++i) {
    std::string user = "u" + std::to_string(i);
    bool differs = i % 100 == 0;
    f.kmx += "<trustee path=\"/shared\"><name>." + user + ".org</name><rights>RWF</rights></trustee>\n";
    f.zaf += "<trustee><name>." + user + ".org.TREE.</name><rights><read/><write/>" +
             (differs ? "" : "<fileScan/>") + "</rights></trustee>";
  }
  f.kmx += "</volume_trustees>\n";
  f.zaf += "</file>\n</trusteeInfo></zafReply>\n";
  return f;
}

const Files& Subject(bool onePath, size_t n) {
  static std::vector<std::pair<std::pair<bool, size_t>, Files>> made;
  for (auto& [key, files] : made)
    if (key == std::make_pair(onePath, n)) return files;
  made.emplace_back(std::make_pair(onePath, n), onePath ? OnePath(n) : ManyPaths(n));
  return made.back().second;
}

int CountIrm(void* context, const char*, const char*, const char*) {
  ++*static_cast<size_t*>(context);
  return 0;
}
int CountTrustee(void* context, const char*, const char*, const char*, const char*) {
  ++*static_cast<size_t*>(context);
  return 0;
}

void Check(benchmark::State& state, bool onePath) {
  const Files& f = Subject(onePath, static_cast<size_t>(state.range(0)));
  // The readers change a text only where it holds CDATA, and these hold none.
  std::string kmx = f.kmx, zaf = f.zaf;
  size_t differences = 0;
  for (auto _ : state) {
    differences = 0;
    kmx::trustee::ClearCheckTable();
    kmx::trustee::ReadKmxDatabaseText(kmx.data(), kmx.size());
    kmx::trustee::ReadZafText(zaf.data(), zaf.size());
    kmx::trustee::ReportCheck(0, &differences, CountIrm, CountTrustee);
    kmx::trustee::ClearCheckTable();
  }
  state.counters["differences"] = static_cast<double>(differences);
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(f.items) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The floor: one pass over each text that finds every element the readers take, no more.
void BareWalk(benchmark::State& state, bool onePath) {
  const Files& f = Subject(onePath, static_cast<size_t>(state.range(0)));
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const std::string* text : {&f.kmx, &f.zaf}) {
      const char* p = text->data();
      const char* end = p + text->size();
      while ((p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p))))) {
        ++found;
        ++p;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  state.counters["per_item"] = benchmark::Counter(
      static_cast<double>(f.items) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_VerifyPaths(benchmark::State& state) { Check(state, false); }
void BM_BareWalkPaths(benchmark::State& state) { BareWalk(state, false); }
void BM_VerifyTrustees(benchmark::State& state) { Check(state, true); }
void BM_BareWalkTrustees(benchmark::State& state) { BareWalk(state, true); }

}  // namespace

BENCHMARK(BM_VerifyPaths)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareWalkPaths)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyTrustees)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareWalkTrustees)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {
[[maybe_unused]] const bool kCompared = [] {
  for (const char* arg : {"/10000", "/100000", "/1000000"})
    kmxbench::CompareWith(std::string("BM_VerifyPaths") + arg, std::string("BM_BareWalkPaths") + arg);
  for (const char* arg : {"/10000", "/100000"})
    kmxbench::CompareWith(std::string("BM_VerifyTrustees") + arg,
                          std::string("BM_BareWalkTrustees") + arg);
  return true;
}();
}  // namespace
