// Walking a 16 MiB volume list reply (about 168,000 "volume" elements with "name", "status"
// and "volumeNumber") with the element scanner, against pugixml and a hand-written loop that
// extract the same values.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>
#include <string>

#include "bench_main.h"
#include "kmxclient.h"

namespace {

// Built once on first use and shared by every subject. Volumes are added while the text is more
// than 200 bytes short of 16 MiB, and each line is about 100 bytes, so the closed reply stays just
// under 16 MiB. status alternates between 0x40000002 and 0x40000003 with the parity of i.
const std::string& Reply() {
  static const std::string reply = [] {
    std::string r = "<kmxConsoleReply><listVolumes>\n";
    r.reserve(17 << 20);
    for (int i = 0; r.size() < (16u << 20) - 200; ++i) {
      r += "<volume><name>VOL";
      r += std::to_string(i);
      r += "</name><status>0x";
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", 0x40000002u + (i & 1));
      r += hex;
      r += "</status><volumeNumber>";
      r += std::to_string(i);
      r += "</volumeNumber></volume>\n";
    }
    r += "</listVolumes></kmxConsoleReply>";
    return r;
  }();
  return reply;
}

// volumes is the only total Report checks; the others give each read a result that is used.
struct Totals {
  unsigned long long volumes = 0, status = 0, numbers = 0, nameBytes = 0;
};

// Throughput counts the whole reply once per iteration. A subject that finds fewer than 160,000
// volumes is marked as failed instead of reported.
void Report(benchmark::State& state, const Totals& t) {
  state.counters["volumes"] = static_cast<double>(t.volumes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Reply().size()));
  if (t.volumes < 160000) state.SkipWithError("too few volumes");
}

void BM_ElementScanner(benchmark::State& state) {
  std::string buffer = Reply();  // no CDATA: the scanner leaves the text as it is
  char* text = buffer.data();
  // The scanner takes an inclusive end: the address of the last byte, not one past it.
  char* last = text + buffer.size() - 1;
  Totals t;
  for (auto _ : state) {
    t = {};
    char* body = nullptr;
    if (GetReplyBody(text, static_cast<int>(buffer.size()), "listVolumes", &body) != 0) {
      state.SkipWithError("no body");
      break;
    }
    XML_ElementInfo_s volume, field;
    char name[4096];
    // Each search begins just past the previous volume element, so the walk is one pass over the
    // body.
    for (char* cur = body; XML_GetTagElement("volume", cur, last, &volume) == 0;
         cur = volume.elementEnd + 1) {
      ++t.volumes;
      // Field searches run only inside this volume's content and each one starts from its
      // beginning, so the order of fields within a volume doesn't matter.
      char* in = volume.data;
      char* end = volume.dataLast;
      // Names of 4096 bytes or more are neither copied nor counted.
      if (XML_GetTagElement("name", in, end, &field) == 0 && field.dataLength < sizeof name) {
        std::memcpy(name, field.data, field.dataLength);
        name[field.dataLength] = 0;
        t.nameBytes += field.dataLength;
      }
      unsigned long long v = 0;
      if (XML_GetTagElement("status", in, end, &field) == 0 &&
          XML_UTF8ToQUAD(field.data, field.dataLast, &v, nullptr) == 0)
        t.status += v;
      long long n = 0;
      if (XML_GetTagElement("volumeNumber", in, end, &field) == 0 &&
          XML_UTF8ToSQUAD(field.data, field.dataLast, &n, nullptr) == 0)
        t.numbers += static_cast<unsigned long long>(n);
      benchmark::DoNotOptimize(name);
    }
  }
  Report(state, t);
}
BENCHMARK(BM_ElementScanner)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library's own list scan: ScanListVolumesReply item by item, as the list functions read
// a page.
void BM_ListScan(benchmark::State& state) {
  std::string buffer = Reply();
  Totals t;
  for (auto _ : state) {
    t = {};
    char name[VOLUME_LIST_NAME_SIZE];
    // position starts at 0 and is advanced by each call; the walk ends at the first nonzero
    // result.
    unsigned int position = 0, status = 0;
    int number = 0;
    while (ScanListVolumesReply(buffer.data(), static_cast<int>(buffer.size()), &position, name,
                                &status, &number) == 0) {
      ++t.volumes;
      t.nameBytes += std::strlen(name);
      t.status += status;
      t.numbers += static_cast<unsigned long long>(number);
      benchmark::DoNotOptimize(name);
    }
  }
  Report(state, t);
}
BENCHMARK(BM_ListScan)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PugixmlWalk(benchmark::State& state) {
  const std::string& reply = Reply();
  // One buffer is reused by every iteration, and refilling it is paused out of the timing.
  char* buffer = static_cast<char*>(std::malloc(reply.size()));
  Totals t;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(buffer, reply.data(), reply.size());  // the parse rewrites the buffer
    state.ResumeTiming();
    t = {};
    pugi::xml_document doc;
    doc.load_buffer_inplace(buffer, reply.size(), pugi::parse_minimal);
    char name[4096];
    for (pugi::xml_node v : doc.child("kmxConsoleReply").child("listVolumes").children("volume")) {
      ++t.volumes;
      const char* n = v.child_value("name");
      size_t len = std::strlen(n);
      if (len < sizeof name) {
        std::memcpy(name, n, len + 1);
        t.nameBytes += len;
      }
      // Base 0 lets strtoull read the "0x" prefix of status as hex. An element that is missing
      // gives an empty value, which reads as 0.
      t.status += std::strtoull(v.child_value("status"), nullptr, 0);
      t.numbers += static_cast<unsigned long long>(std::strtoll(v.child_value("volumeNumber"), nullptr, 0));
      benchmark::DoNotOptimize(name);
    }
  }
  std::free(buffer);
  Report(state, t);
}
BENCHMARK(BM_PugixmlWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

// Finds "<tag>" at or after p (before end) and returns the content start, or null.
const char* Content(const char* p, const char* end, const char* open, size_t openLen) {
  while (p < end) {
    const char* lt = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
    // Returns null once fewer bytes than the tag remain, so memcmp never reads past end.
    if (!lt || static_cast<size_t>(end - lt) < openLen) return nullptr;
    if (std::memcmp(lt, open, openLen) == 0) return lt + openLen;
    // Resumes one past the '<', so a '<' that starts some other tag is not found again.
    p = lt + 1;
  }
  return nullptr;
}

// A floor with no XML handling: it matches literal tags with memchr and memcmp, so it reads only
// replies in exactly the shape Reply writes.
void BM_HandLoopFloor(benchmark::State& state) {
  const std::string& reply = Reply();
  const char* begin = reply.data();
  const char* end = begin + reply.size();
  Totals t;
  for (auto _ : state) {
    t = {};
    char name[4096];
    const char* p = begin;
    // A volume's fields are searched only up to its "</volume>", and the next search starts from
    // that closing tag.
    while ((p = Content(p, end, "<volume>", 8)) != nullptr) {
      ++t.volumes;
      const char* close = Content(p, end, "</volume>", 9);
      if (!close) break;
      const char* n = Content(p, close, "<name>", 6);
      if (n) {
        const char* ne = static_cast<const char*>(std::memchr(n, '<', static_cast<size_t>(close - n)));
        size_t len = static_cast<size_t>(ne - n);
        if (len < sizeof name) {
          std::memcpy(name, n, len);
          name[len] = 0;
          t.nameBytes += len;
        }
      }
      // status is read with base 0 so that its "0x" prefix is accepted; volumeNumber is read with
      // base 10.
      if (const char* s = Content(p, close, "<status>", 8)) t.status += std::strtoull(s, nullptr, 0);
      if (const char* v = Content(p, close, "<volumeNumber>", 14))
        t.numbers += static_cast<unsigned long long>(std::strtoll(v, nullptr, 10));
      benchmark::DoNotOptimize(name);
      p = close;
    }
  }
  Report(state, t);
}
BENCHMARK(BM_HandLoopFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// Constructed before main, it registers each scanner subject against both pugixml and the hand
// loop for the ratio table.
struct Setup {
  Setup() {
    kmxbench::CompareWith("BM_ElementScanner", "BM_PugixmlWalk");
    kmxbench::CompareWith("BM_ElementScanner", "BM_HandLoopFloor");
    kmxbench::CompareWith("BM_ListScan", "BM_PugixmlWalk");
    kmxbench::CompareWith("BM_ListScan", "BM_HandLoopFloor");
  }
} g_setup;

}  // namespace
