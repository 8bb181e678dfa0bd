// Reading records of many fields: a 16 MiB reply of "connection" items with 5, 10 or 20
// child elements each, read with the item reader (one pass per item), with one search per
// field (the scanner's child search, each from the item's start), and with pugixml's
// parse_minimal walk. Each subject finds every item and converts every field as a number.
// The per-field figure (time per item / fields) shows whether an item's cost grows with the
// square of its field count.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "bench_main.h"
#include "kmxclient.h"
#include "xml/item_read.h"
#include "xml/reply_walk.h"

namespace {

const char* const kFieldNames[] = {
    "connectionNumber", "userName",   "networkAddress", "loginTime",   "status",
    "securityEquivalence", "taskNuber", "openFiles",    "readRequests", "writeRequests",
    "bytesRead",        "bytesWritten", "lockCount",    "nameSpace",    "licenseType",
    "objectType",       "objectId",   "authMethod",     "timeZone",     "lastRequest"};
constexpr size_t kMaxFields = std::size(kFieldNames);

struct Subject {
  std::string reply;
  size_t items = 0;
};

const Subject& Reply(size_t fields) {
  static Subject subjects[kMaxFields + 1];
  Subject& s = subjects[fields];
  if (s.reply.empty()) {
    std::string& r = s.reply;
    r = "<kmxConsoleReply><listConnections>\n";
    r.reserve(17 << 20);
    while (r.size() < (16u << 20) - 4096) {
      r += "<connection>";
      for (size_t f = 0; f < fields; ++f) {
        r += '<';
        r += kFieldNames[f];
        r += '>';
        r += std::to_string(s.items * 31 + f);
        r += "</";
        r += kFieldNames[f];
        r += '>';
      }
      r += "</connection>\n";
      ++s.items;
    }
    r += "</listConnections></kmxConsoleReply>";
  }
  return s;
}

void Report(benchmark::State& state, size_t fields, unsigned long long items, unsigned long long sum) {
  const Subject& s = Reply(fields);
  benchmark::DoNotOptimize(sum);
  state.counters["items"] = static_cast<double>(items);
  state.counters["ns_per_field"] = benchmark::Counter(
      static_cast<double>(s.items * fields) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  if (items != s.items) state.SkipWithError("items missed");
}

// The walk every scanner subject shares: body, then each item.
template <typename ReadFields>
void WalkItems(benchmark::State& state, ReadFields&& read) {
  const size_t fields = static_cast<size_t>(state.range(0));
  std::string buffer = Reply(fields).reply;  // no CDATA: the scanner leaves the text as it is
  char* text = buffer.data();
  char* last = text + buffer.size() - 1;
  unsigned long long items = 0, sum = 0;
  for (auto _ : state) {
    items = 0;
    sum = 0;
    char* body = nullptr;
    if (GetReplyBody(text, static_cast<int>(buffer.size()), "listConnections", &body) != 0) {
      state.SkipWithError("no body");
      break;
    }
    XML_ElementInfo_s item;
    for (char* cur = body; XML_GetTagElement("connection", cur, last, &item) == 0;
         cur = item.elementEnd + 1) {
      ++items;
      sum += read(item, fields);
    }
  }
  Report(state, fields, items, sum);
}

void BM_ItemReader(benchmark::State& state) {
  XML_ElementInfo_s found[kMaxFields];
  WalkItems(state, [&](const XML_ElementInfo_s& item, size_t fields) {
    kmx::xml::ReadItem(item, kFieldNames, fields, found);
    unsigned long long sum = 0;
    for (size_t f = 0; f < fields; ++f) {
      uint64_t v = 0;
      if (kmx::xml::ContentNumber(found[f], &v) == 0) sum += v;
    }
    return sum;
  });
}

void BM_SearchPerField(benchmark::State& state) {
  WalkItems(state, [&](const XML_ElementInfo_s& item, size_t fields) {
    unsigned long long sum = 0;
    for (size_t f = 0; f < fields; ++f) {
      XML_ElementInfo_s field{};
      uint64_t v = 0;
      if (kmx::xml::Child(item, kFieldNames[f], &field) == 0 &&
          kmx::xml::ContentNumber(field, &v) == 0)
        sum += v;
    }
    return sum;
  });
}

void BM_PugixmlItems(benchmark::State& state) {
  const size_t fields = static_cast<size_t>(state.range(0));
  const std::string& reply = Reply(fields).reply;
  char* buffer = static_cast<char*>(std::malloc(reply.size()));
  unsigned long long items = 0, sum = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(buffer, reply.data(), reply.size());  // the parse rewrites the buffer
    state.ResumeTiming();
    items = 0;
    sum = 0;
    pugi::xml_document doc;
    doc.load_buffer_inplace(buffer, reply.size(), pugi::parse_minimal);
    for (pugi::xml_node c :
         doc.child("kmxConsoleReply").child("listConnections").children("connection")) {
      ++items;
      for (size_t f = 0; f < fields; ++f)
        sum += std::strtoull(c.child_value(kFieldNames[f]), nullptr, 10);
    }
  }
  std::free(buffer);
  Report(state, fields, items, sum);
}

BENCHMARK(BM_ItemReader)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SearchPerField)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PugixmlItems)->Arg(5)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

struct Setup {
  Setup() {
    for (const char* n : {"5", "10", "20"}) {
      std::string arg = std::string("/") + n;
      kmxbench::CompareWith("BM_ItemReader" + arg, "BM_PugixmlItems" + arg);
      kmxbench::CompareWith("BM_ItemReader" + arg, "BM_SearchPerField" + arg);
    }
  }
} g_setup;

}  // namespace
