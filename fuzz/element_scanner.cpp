// Fuzzes the in-place element scanner: element search and end matching (with in-place CDATA
// unwrapping), child walks, attributes, tag searches and number parsing. The first input
// byte picks the names; the rest is the text, copied to an exact-size heap buffer for each
// call so that AddressSanitizer sees any byte read past `last`.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "kmxclient.h"

namespace {

using kmxfuzz::Check;
using kmxfuzz::Pick;
using Text = kmxfuzz::Input;

const char* const kNames[] = {"a", "b", "ab", "parm", "name", "kmxConsoleReply", "volume", "x"};
const char* const kAttributes[] = {"v", "id", "path", "type", "value", "pid"};

bool Within(const char* p, const char* start, const char* last) { return p >= start && p <= last; }

// The record points into the text and agrees with itself.
void CheckElement(const XML_ElementInfo_s& info, const char* start, const char* last) {
  Check(Within(info.nameEnd, start, last));
  Check(Within(info.elementEnd, start, last));
  Check(*info.elementEnd == '>');
  if (!info.data) {
    Check(info.dataLast == nullptr && info.dataLength == 0);
    return;
  }
  Check(Within(info.data, start, last) && info.data <= info.elementEnd);
  Check(info.dataLast + 1 == info.data + info.dataLength);
  Check(info.dataLast < info.elementEnd);
}

void CheckAttribute(const XML_ElementInfo_s& info, const char* start, const char* last) {
  Check(Within(info.attrValue, start, last));
  Check(info.attrValueLast + 1 == info.attrValue + info.attrValueLength);
  Check(info.attrValueLength == 0 || Within(info.attrValueLast, start, last));
  Check(info.attrValue > info.nameEnd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned selector = data[0];
  const char* name = Pick(kNames, selector);
  const char* attribute = Pick(kAttributes, selector >> 3);
  data += 1;
  size -= 1;

  {
    Text text(data, size);
    XML_ElementInfo_s info{};
    if (XML_GetTagElement(name, text.start(), text.last(), &info) == 0) {
      CheckElement(info, text.start(), text.last());
      if (XML_GetTagAttribute(attribute, &info) == 0)
        CheckAttribute(info, text.start(), text.last());
      if (XML_GetTagPathAttribute(attribute, &info) == 0)
        CheckAttribute(info, text.start(), text.last());
      int value = 0;
      GetIntValue("x", &info, &value);
      // Scanning the found element again sees the unwrapped text and still stays inside.
      XML_ElementInfo_s again{};
      if (XML_GetTagElement(name, text.start(), text.last(), &again) == 0)
        CheckElement(again, text.start(), text.last());
    }
  }

  {
    // A long content is matched by whole-text searches once the walk is far in: pushing a
    // long run of children in after the start tag must change nothing but the offsets.
    Text shortText(data, size);
    XML_ElementInfo_s info{};
    if (XML_GetTagElement(name, shortText.start(), shortText.last(), &info) == 0 && info.data) {
      const size_t at = static_cast<size_t>(info.data - shortText.start());
      std::vector<char> filler;
      while (filler.size() < 1500) {
        const char child[] = "<f>z</f>";
        filler.insert(filler.end(), child, child + sizeof child - 1);
      }
      Text longText(data, size);
      longText.bytes.insert(longText.bytes.begin() + static_cast<long>(at), filler.begin(),
                            filler.end());
      XML_ElementInfo_s longInfo{};
      Check(XML_GetTagElement(name, longText.start(), longText.last(), &longInfo) == 0);
      Check(longInfo.data == longText.start() + at);
      Check(longInfo.elementEnd - longText.start() ==
            info.elementEnd - shortText.start() + static_cast<long>(filler.size()));
      Check(longInfo.dataLength == info.dataLength + filler.size());
      Check(std::memcmp(longInfo.data, filler.data(), filler.size()) == 0);
      Check(std::memcmp(longInfo.data + filler.size(), info.data, info.dataLength) == 0);
    }
  }

  {
    // Walk every start tag, as the trustee file reader walks children.
    Text text(data, size);
    char* p = text.start();
    char* last = text.last();
    for (;;) {
      XML_skipWhiteSpace(&p, last);
      if (p > last) break;
      XML_ElementInfo_s info{};
      char* tagName = nullptr;
      unsigned int nameLength = 0;
      if (XML_GetNextTag(p, last, &info, &tagName, &nameLength) != 0) break;
      Check(nameLength > 0 && Within(tagName, text.start(), last));
      Check(Within(tagName + nameLength - 1, text.start(), last));
      CheckElement(info, text.start(), last);
      Check(info.elementEnd >= p);
      p = info.elementEnd + 1;
    }
  }

  {
    Text text(data, size);
    char* found = nullptr;
    const int n = static_cast<int>(std::strlen(name));
    if (XML_ForwardFindTag(name, n, text.start(), text.last(), &found) == 0)
      Check(Within(found - n - 1, text.start(), text.last()) && *found == '>');
    if (XML_BackwardFindEndTag(name, text.last(), text.start(), &found) == 0)
      Check(Within(found, text.start(), text.last()) && found[0] == '<');
    unsigned int length = 0;
    char* content = XML_getdata(text.start(), text.length(), name, &length);
    if (content) Check(Within(content, text.start(), text.last() + 1));
    char* q = text.start();
    XML_skipCDATA(&q, text.last());
    Check(Within(q, text.start(), text.last() + 1));
  }

  {
    // Numbers, token after token.
    Text text(data, size);
    char* p = text.start();
    for (int i = 0; i < 64 && p <= text.last(); ++i) {
      unsigned long long u = 0;
      long long s = 0;
      unsigned int u32 = 0;
      char* next = nullptr;
      XML_UTF8ToSQUAD(p, text.last(), &s, nullptr);
      XML_UTF8ToUlong(p, text.last(), &u32, nullptr);
      if (XML_UTF8ToQUAD(p, text.last(), &u, &next) != 0) {
        // Only whitespace left, or an overlong token: step over one byte.
        ++p;
        continue;
      }
      Check(next > p && next <= text.last() + 1);
      p = next;
    }
  }
  return 0;
}
