// Differential check of the item reader: for arbitrary item content and an arbitrary table of
// wanted names, reading the item in one pass must find exactly what searching for each name
// in turn finds (same elements, found or not), and leave the text exactly as the searches
// leave it (CDATA unwrapping rewrites content in place).
// Input: the first line holds the names, separated by '|' (at most 24); the rest is the
// item's content. The first byte, when it is '#', makes the table long (70 names) so the
// name-by-name path is checked too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kmxclient.h"
#include "xml/item_read.h"

namespace {

using kmxfuzz::Check;

long Offset(const char* p, const char* base) { return p ? p - base : -1; }

void CheckSame(const XML_ElementInfo_s& a, const char* baseA, const XML_ElementInfo_s& b,
               const char* baseB) {
  Check(Offset(a.nameEnd, baseA) == Offset(b.nameEnd, baseB));
  Check(Offset(a.elementEnd, baseA) == Offset(b.elementEnd, baseB));
  Check(Offset(a.data, baseA) == Offset(b.data, baseB));
  Check(Offset(a.dataLast, baseA) == Offset(b.dataLast, baseB));
  Check(a.dataLength == b.dataLength);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const char* newline = static_cast<const char*>(std::memchr(text, '\n', size));
  if (newline == nullptr) return 0;
  std::string header(text, newline);
  bool longTable = !header.empty() && header[0] == '#';
  if (longTable) header.erase(0, 1);

  std::vector<std::string> names;
  size_t from = 0;
  while (names.size() < 24) {
    size_t bar = header.find('|', from);
    names.push_back(header.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  if (longTable)
    while (names.size() < 70) names.push_back("n" + std::to_string(names.size()));
  std::vector<const char*> table;
  for (const auto& name : names) table.push_back(name.c_str());
  // A null entry in the table is passed over by both.
  if (names.size() > 2) table[1] = nullptr;

  const uint8_t* content = reinterpret_cast<const uint8_t*>(newline + 1);
  size_t contentSize = size - static_cast<size_t>(newline + 1 - text);
  if (contentSize == 0) return 0;
  kmxfuzz::Input one(content, contentSize);
  kmxfuzz::Input each(content, contentSize);

  auto item = [](kmxfuzz::Input& in) {
    XML_ElementInfo_s info{};
    info.data = in.start();
    info.dataLast = in.last();
    info.dataLength = static_cast<unsigned int>(in.length());
    return info;
  };

  std::vector<XML_ElementInfo_s> read(table.size());
  size_t hits = kmx::xml::ReadItem(item(one), table.data(), table.size(), read.data());

  size_t searched = 0;
  XML_ElementInfo_s eachItem = item(each);
  for (size_t i = 0; i < table.size(); ++i) {
    XML_ElementInfo_s found{};
    if (table[i] != nullptr && kmx::xml::Child(eachItem, table[i], &found) == 0) {
      ++searched;
    } else {
      found = XML_ElementInfo_s{};
    }
    Check(kmx::xml::Found(read[i]) == kmx::xml::Found(found));
    CheckSame(read[i], one.start(), found, each.start());
  }
  Check(hits == searched);
  Check(one.bytes == each.bytes);
  return 0;
}
