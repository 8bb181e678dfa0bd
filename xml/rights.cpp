// Rights bit masks as empty elements, one per right, and back.
#include <cstring>

#include "base/result_codes.h"
#include "kmx/parameters.h"
#include "kmx/tags.h"
#include "kmx/xml.h"
#include "xml/tag_index.h"

namespace {

using namespace kmx;

// One right: its bit in the mask and its index into tags.
struct Right {
  unsigned int bit;
  int tag;
};

// In the order the tags are written.
constexpr Right kRights[] = {
    {0x0100, T_supervisor}, {0x0001, T_read},     {0x0002, T_write},
    {0x0008, T_create},     {0x0010, T_erase},    {0x0080, T_modify},
    {0x0040, T_fileScan},   {0x0020, T_accessControl}, {0x0200, T_salvage},
    {0x8000, T_secure},
};

constexpr unsigned int AllBits() {
  unsigned int all = 0;
  for (const Right& r : kRights) all |= r.bit;
  return all;
}
// The table and KMX_RIGHTS_TAGS_MASK must cover the same bits, or the build fails.
static_assert(AllBits() == KMX_RIGHTS_TAGS_MASK);

}  // namespace

unsigned int XML_AddRightsTags(int rights, char* output, unsigned int* length) {
  if (output == nullptr || length == nullptr) return codes::kInvalid;
  // Bits outside the table are ignored. For rights 0x0003, the read tag and then the write tag are
  // written, each as '<', the name and "/>".
  const unsigned int mask = static_cast<unsigned int>(rights);
  size_t n = 0;
  for (const Right& r : kRights) {
    if ((mask & r.bit) == 0) continue;
    const char* name = tags[r.tag];
    size_t nameLength = std::strlen(name);
    output[n++] = '<';
    std::memcpy(output + n, name, nameLength);
    n += nameLength;
    output[n++] = '/';
    output[n++] = '>';
  }
  // With no known bit set nothing is written, not even a terminator, and *length is 0.
  if (n > 0) output[n] = '\0';
  *length = static_cast<unsigned int>(n);
  return 0;
}

unsigned int XML_ConvertRightsTags(char* start, char* last, unsigned int* rights) {
  if (rights == nullptr) return codes::kInvalid;
  *rights = 0;
  if (start == nullptr || last == nullptr || last < start) return 0;
  // Each right is searched for on its own across the whole range, so the order of the tags in the
  // text doesn't matter.
  for (const Right& r : kRights) {
    XML_ElementInfo_s found{};
    if (XML_GetTagElement(tags[r.tag], start, last, &found) == 0) *rights |= r.bit;
  }
  return 0;
}
