// The trustee sync check: kmxserv's trustee database and the storage side's trustee file
// loaded into one table keyed by path and trustee name, and every mask and trustee on which
// they disagree reported.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/result_codes.h"
#include "kmx/parameters.h"
#include "kmx/transport.h"
#include "kmx/trustees.h"
#include "kmx/volumes.h"
#include "kmx/xml.h"
#include "kmx/xml_output.h"
#include "trustees/check_state.h"

extern "C" {
// Receives the zafSeen mark for storage-side files whose path Insert passes over, since those
// files have no table record; trusteeSyncChecker zeroes it at the start of each run.
TrusteePathEntry_s skip_entry = {};
}

namespace kmx::trustee {
namespace {

using namespace kmx::codes;

constexpr unsigned int kNoTag = 42;  // a file without its outer elements
// Both sides start every path with this mask, so a path whose mask neither side gives compares
// equal and is not reported.
constexpr uint32_t kDefaultMask = 0x1FB;
// Means "no rights known": RightsMaskToLetters turns it into an empty string, and a TrusteeRec
// keeps it for the side that never named the trustee.
constexpr uint32_t kNoRights = 0xFFFFFFFFu;
// Only these nine bits take part in the mask comparison in ReportCheck; the nine bits in kLetters
// cover exactly them.
constexpr uint32_t kMaskBits = 0x1FF;
constexpr size_t kTextMax = 4095;  // longest path or name the check takes
// Room for all nine letters plus the terminator.
constexpr size_t kLettersSize = 64;
constexpr size_t kTagNameSize = 1024;
constexpr unsigned int kBuckets = 4096;
// The storage side's file is read from kVolumeFolder/<VOLUME>/kTrusteeFile, kmxserv's database
// from <mount point>/kKmxFolder/kKmxFile.
constexpr char kVolumeFolder[] = "/_admin/Manage_ZAF/Volume";
constexpr char kTrusteeFile[] = "TrusteeInfo.xml";
constexpr char kKmxFolder[] = "._CORVANE";
constexpr char kKmxFile[] = ".trustee_database.xml";

// ---- Rights letters.

struct Letter {
  char letter;
  uint32_t bit;
};
// The table order sets the output order of RightsMaskToLetters: mask 0x003 prints "RW", and 0x101
// prints "SR" because S comes first.
constexpr Letter kLetters[] = {{'S', 0x100}, {'R', 0x001}, {'W', 0x002}, {'C', 0x008}, {'E', 0x010},
                               {'M', 0x080}, {'F', 0x040}, {'A', 0x020}, {'O', 0x004}};

// Writes the letter of each set bit in kLetters order, so text needs at least 10 bytes; kNoRights
// gives an empty string, and bits outside kMaskBits are dropped.
void RightsMaskToLetters(uint32_t mask, char* text) {
  size_t n = 0;
  if (mask != kNoRights)
    for (const Letter& l : kLetters)
      if (mask & l.bit) text[n++] = l.letter;
  text[n] = '\0';
}

// Letters match case-sensitively, unknown characters are ignored and repeats set the same bit
// again, so "rWW" gives 0x002.
uint32_t RightsLettersToMask(const char* text, size_t length) {
  uint32_t mask = 0;
  for (size_t i = 0; i < length; ++i)
    for (const Letter& l : kLetters)
      if (text[i] == l.letter) mask |= l.bit;
  return mask;
}

// ---- The table.

char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Case-insensitive hash: ASCII letters are upper-cased first, so "/Data" and "/DATA" hash alike,
// as SameFolded needs. It is seeded with the length, rotated left by 9 per byte, and the high half
// is folded into the low.
uint32_t PathHash(const std::string& text) {
  uint32_t value = static_cast<uint32_t>(text.size());
  for (char c : text) value = ((value << 9) | (value >> 23)) + static_cast<unsigned char>(Fold(c));
  return value ^ (value >> 16);
}

// Marks an empty index slot, a failed lookup and the end of a path's trustee chain, so record
// numbers must stay below it.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// One trustee under one path, with what each side said about it; inKmx and inZaf tell whether that
// side named the trustee at all, because an unnamed side keeps its rights at kNoRights.
struct TrusteeRec {
  TrusteeRec(const std::string& text, uint32_t h, uint32_t p, uint32_t n)
      : name(text), hash(h), path(p), next(n) {}
  std::string name;
  uint32_t hash;
  uint32_t path;  // the number of its path
  uint32_t next;  // the path's trustee added before this one, or kNone
  uint32_t inZaf = 0, inKmx = 0;
  uint32_t kmxRights = kNoRights, zafRights = kNoRights;
};

// One path with each side's inherited-rights mask, whether each side mentioned it, and the head of
// its trustee chain.
struct PathRec {
  PathRec(const std::string& text, uint32_t h) : path(text), hash(h) {}
  std::string path;
  uint32_t hash;
  // isNew starts at 1 and is cleared by every later Table::Path lookup and by the kmxserv readers;
  // the readers set kmxSeen and zafSeen.
  uint32_t isNew = 1, zafSeen = 0, kmxSeen = 0;
  uint32_t kmxMask = kDefaultMask, zafMask = kDefaultMask;
  uint32_t newestTrustee = kNone;  // head of the path's trustees, newest first
};

// Lengths first, then a byte-by-byte comparison with ASCII case folding; bytes that are not ASCII
// letters must match exactly.
bool SameFolded(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// An open-addressing index of record numbers by hash; the records themselves say whether a
// number is the one wanted. Kept at most half full.
class Index {
 public:
  // Drops the slots, so the next Add grows the index back to 64 slots.
  void Clear() {
    slots_ = {};
    used_ = 0;
  }
  // The number that `same` accepts among those of this hash, or kNone.
  template <typename Same>
  uint32_t Find(uint32_t hash, Same&& same) const {
    // An index that has never had an Add has no slots, and the probe loop below must not run on
    // it.
    if (slots_.empty()) return kNone;
    // Linear probing that wraps with a mask, which works because Grow keeps the size a power of
    // two; the half-full rule means an empty slot ends every search.
    for (size_t i = Start(hash);; i = (i + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[i];
      if (slot.number == kNone) return kNone;
      // An equal hash is only a hint; the callback compares the records' texts.
      if (slot.hash == hash && same(slot.number)) return slot.number;
    }
  }
  // Adds a number known to be absent; throws std::bad_alloc.
  void Add(uint32_t hash, uint32_t number) {
    // Grows before the load would go past one half. The first Add creates 64 slots, and with 64
    // slots the 33rd Add doubles them to 128.
    if ((used_ + 1) * 2 > slots_.size()) Grow();
    Place(Slot{hash, number});
    ++used_;
  }

 private:
  struct Slot {
    uint32_t hash;
    uint32_t number;
  };
  size_t Start(uint32_t hash) const {
    // Multiplies by a fixed odd 64-bit constant and keeps bits 32 and up, so hashes that differ
    // only in their high bits still spread over the low slot numbers.
    uint64_t mixed = static_cast<uint64_t>(hash) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(mixed >> 32) & (slots_.size() - 1);
  }
  void Place(Slot slot) {
    size_t i = Start(slot.hash);
    while (slots_[i].number != kNone) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = slot;
  }
  void Grow() {
    // The larger empty table is built before the swap, so if the allocation throws, slots_ is left
    // as it was; every old entry is then placed again.
    std::vector<Slot> old(slots_.empty() ? 64 : slots_.size() * 2, Slot{0, kNone});
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.number != kNone) Place(slot);
  }
  std::vector<Slot> slots_;
  size_t used_ = 0;
};

// Paths and trustees, each sized to its texts; looked up by hash and case-folded text.
class Table {
 public:
  // Drops every record and both indexes; record numbers start again from 0.
  void Clear() {
    paths_ = {};
    trustees_ = {};
    pathIndex_.Clear();
    trusteeIndex_.Clear();
  }
  // The path's record, added when new; throws std::bad_alloc.
  PathRec& Path(const std::string& path) {
    const uint32_t hash = PathHash(path);
    // The lookup ignores case, so "/Data" after "/DATA" returns the first record and keeps its
    // spelling.
    uint32_t found = pathIndex_.Find(hash, [&](uint32_t n) { return SameFolded(paths_[n].path, path); });
    if (found != kNone) {
      // Any repeated request for a path marks it as not new.
      paths_[found].isNew = 0;
      return paths_[found];
    }
    // The record is appended first so that its number exists; if the index cannot grow, the append
    // is undone so paths_ and the index stay in step.
    paths_.emplace_back(path, hash);
    try {
      pathIndex_.Add(hash, static_cast<uint32_t>(paths_.size() - 1));
    } catch (...) {
      paths_.pop_back();
      throw;
    }
    return paths_.back();
  }
  // The trustee of a path, added when new (*existed tells); throws std::bad_alloc.
  TrusteeRec& Trustee(PathRec& path, const std::string& name, bool* existed) {
    // path must be a reference into this table's paths_ that no later Path call has invalidated,
    // because its number comes from its address.
    const uint32_t pathNumber = static_cast<uint32_t>(&path - paths_.data());
    const uint32_t nameHash = PathHash(name);
    // The key mixes the name hash with the path number, so the same name under different paths is
    // spread through the one shared index; the callback still checks both the path and the name.
    const uint32_t key = nameHash ^ (pathNumber * 0x9E3779B9u);
    uint32_t found = trusteeIndex_.Find(key, [&](uint32_t n) {
      return trustees_[n].path == pathNumber && SameFolded(trustees_[n].name, name);
    });
    *existed = found != kNone;
    if (found != kNone) return trustees_[found];
    // A new trustee goes to the head of its path's chain, with next pointing at the old head, so
    // the chain runs newest first.
    trustees_.emplace_back(name, nameHash, pathNumber, path.newestTrustee);
    const uint32_t number = static_cast<uint32_t>(trustees_.size() - 1);
    try {
      trusteeIndex_.Add(key, number);
    } catch (...) {
      trustees_.pop_back();
      throw;
    }
    // The head moves only after the index Add succeeds, so a throw leaves the chain unchanged.
    path.newestTrustee = number;
    return trustees_.back();
  }
  // Every path in report order: the low 12 bits of its hash, newest first within them.
  template <typename Visit>
  void Report(Visit&& visit) const {
    // Starts with the record numbers reversed, newest path first, and the stable sort keeps that
    // order inside a bucket. For example, paths 0, 1, 2 in buckets 5, 3, 5 are reported as 1, 2,
    // 0.
    std::vector<uint32_t> order(paths_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(order.size() - 1 - i);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return (paths_[a].hash % kBuckets) < (paths_[b].hash % kBuckets);
    });
    for (uint32_t i : order) {
      const PathRec& path = paths_[i];
      // The visitor gets the path and a function that walks its trustee chain, so trustees are
      // reached only through the visitor.
      visit(path, [&](auto&& each) {
        for (uint32_t t = path.newestTrustee; t != kNone; t = trustees_[t].next) each(trustees_[t]);
      });
    }
  }

 private:
  std::vector<PathRec> paths_;
  std::vector<TrusteeRec> trustees_;
  Index pathIndex_;
  Index trusteeIndex_;
};

// Shared by both readers and the report for one run; trusteeSyncChecker clears it at the start,
// and ScopedTable clears it on exit.
Table g_table;
std::string g_shadowPrefix;  // empty except while a shadow volume's file is read

// ---- Logging through the check's logger.

template <typename... Args>
void Error(const char* format, Args... args) {
  // The message is dropped when no logger is set or the logger has no function for this level.
  if (Logger* log = CheckLogger(); log && log->error) log->error(format, args...);
}
template <typename... Args>
void Debug(const char* format, Args... args) {
  if (Logger* log = CheckLogger(); log && log->debug) log->debug(format, args...);
}
template <typename... Args>
void Info(const char* format, Args... args) {
  if (Logger* log = CheckLogger(); log && log->info) log->info(format, args...);
}

// ---- Element helpers.

unsigned int Find(const char* name, char* start, char* last, XML_ElementInfo_s* found) {
  *found = {};
  // A missing or reversed range gives kNotFound without calling the parser; *found is zeroed
  // first, so callers never see stale fields.
  if (start == nullptr || last == nullptr || start > last) return kNotFound;
  return XML_GetTagElement(name, start, last, found);
}

// Empty covers both a null data pointer and a zero length.
bool Empty(const XML_ElementInfo_s& e) { return e.data == nullptr || e.dataLength == 0; }

std::string Text(const XML_ElementInfo_s& e) {
  return Empty(e) ? std::string() : std::string(e.data, e.dataLength);
}

// size passes the buffer size in and gets the decoded length back, and the string is trimmed to
// that length.
std::string Decoded(const char* text, size_t length) {
  if (length == 0) return {};
  std::string out(length, '\0');
  unsigned int size = static_cast<unsigned int>(length);
  DecodeXMLReservedCharacters(text, static_cast<int>(length), out.data(), &size);
  out.resize(size);
  return out;
}

// length is the full length of the name, so a name that Children truncated still cannot match a
// shorter wanted name.
bool Named(const char* name, unsigned int length, const char* wanted) {
  return length == std::strlen(wanted) && std::memcmp(name, wanted, length) == 0;
}

// Walks the child elements of [start, last], one after the other.
template <typename Visit>
void Children(char* start, char* last, Visit&& visit) {
  char* position = start;
  while (position != nullptr && last != nullptr && position <= last) {
    XML_skipWhiteSpace(&position, last);
    if (position > last) return;
    XML_ElementInfo_s child{};
    char* name = nullptr;
    unsigned int nameLength = 0;
    // Any parse failure ends the walk without a message; the children before it have already been
    // visited.
    if (XML_GetNextTag(position, last, &child, &name, &nameLength) != 0) return;
    // The search for the next sibling starts just past this element's end.
    position = child.elementEnd + 1;
    // The tag name is handed to the visitor as a terminated copy of at most 1023 bytes.
    char tag[kTagNameSize];
    size_t n = std::min<size_t>(nameLength, sizeof tag - 1);
    std::memcpy(tag, name, n);
    tag[n] = '\0';
    visit(child, tag, nameLength);
  }
}

// The path entry of a path; null for a shadow path outside the shadow directory (the skip
// entry), throws std::bad_alloc.
PathRec* Insert(const std::string& path, bool* skip) {
  *skip = false;
  // While a shadow volume's file is read, paths are made relative to the shadow directory so they
  // line up with the main volume's paths. With prefix "/sub", "/sub/a" becomes "/a" and "/sub"
  // itself becomes "/". A nonzero result from trusteePathInShadow skips the path.
  if (!g_shadowPrefix.empty()) {
    if (trusteePathInShadow(g_shadowPrefix.c_str(), path.c_str(),
                            static_cast<int>(g_shadowPrefix.size())) != 0) {
      *skip = true;
      return nullptr;
    }
    std::string rest = path.substr(g_shadowPrefix.size());
    return &g_table.Path(rest.empty() ? "/" : rest);
  }
  return &g_table.Path(path);
}

// ---- kmxserv's database.

// The decoded path attribute of a kmxserv database element ("/" when empty), or false.
bool PathAttribute(XML_ElementInfo_s element, const char* who, std::string* path) {
  // element is taken by value, because XML_GetTagPathAttribute fills in its attribute fields and
  // the caller's copy must stay as it was.
  unsigned int rc = XML_GetTagPathAttribute("path", &element);
  if (rc != 0) {
    Error("%s: XML_GetTagPathAttribute rc=%d", who, static_cast<int>(rc));
    return false;
  }
  path->clear();
  // An empty attribute stands for the volume root.
  if (element.attrValueLength == 0)
    path->push_back('/');
  else
    *path = Decoded(element.attrValue, element.attrValueLength);
  // The length limit is applied after decoding.
  if (path->size() > kTextMax) {
    Error("%s: path of %lu bytes passed over", who, static_cast<unsigned long>(path->size()));
    return false;
  }
  return true;
}

bool RightsLetters(const XML_ElementInfo_s& parent, const char* who, uint32_t* rights) {
  XML_ElementInfo_s element{};
  if (Find("rights", parent.data, parent.dataLast, &element) != 0) {
    Error("%s: XML_getdata missing <%s> tag ", who, "rights");
    return false;
  }
  *rights = Empty(element) ? 0 : RightsLettersToMask(element.data, element.dataLength);
  return true;
}

// Records one kmxserv trustee entry. The path, name and rights are all checked before the table is
// touched, so a malformed entry adds nothing.
void KmxTrustee(const XML_ElementInfo_s& child) {
  const char* who = "processTrustee";
  std::string path;
  if (!PathAttribute(child, who, &path)) return;
  XML_ElementInfo_s nameElement{};
  // An empty name counts as missing.
  if (Find("name", child.data, child.dataLast, &nameElement) != 0 || Empty(nameElement)) {
    Error("%s: XML_getdata missing <%s> tag ", who, "name");
    return;
  }
  uint32_t rights = 0;
  if (!RightsLetters(child, who, &rights)) return;
  std::string name = Decoded(nameElement.data, nameElement.dataLength);
  if (name.size() > kTextMax) {
    Error("%s: name of %lu bytes passed over", who, static_cast<unsigned long>(name.size()));
    return;
  }
  PathRec* entry = nullptr;
  bool skip = false;
  try {
    entry = Insert(path, &skip);
  } catch (const std::bad_alloc&) {
    Error("%s: m_insert failed to alloc memory", who);
    return;
  }
  if (entry == nullptr) return;
  entry->isNew = 0;
  entry->kmxSeen = 1;
  try {
    bool existed = false;
    TrusteeRec& trustee = g_table.Trustee(*entry, name, &existed);
    // A repeat under the same path and the same case-folded name is logged at info level, and its
    // rights replace the earlier ones.
    if (existed)
      Info("%s: duplicate entry path=\"%s\" fdn=\"%s\"", who, path.c_str(), name.c_str());
    trustee.inKmx = 1;
    trustee.kmxRights = rights;
  } catch (const std::bad_alloc&) {
    Error("%s: m_addtrustee failed to alloc memory", who);
  }
}

// Sets kmxserv's inherited-rights mask for a path from its <rights> letters; a later mask for the
// same path replaces an earlier one.
void KmxMask(const XML_ElementInfo_s& child) {
  const char* who = "processIRM";
  std::string path;
  if (!PathAttribute(child, who, &path)) return;
  uint32_t mask = 0;
  if (!RightsLetters(child, who, &mask)) return;
  try {
    bool skip = false;
    PathRec* entry = Insert(path, &skip);
    if (entry == nullptr) return;
    entry->isNew = 0;
    entry->kmxSeen = 1;
    entry->kmxMask = mask;
  } catch (const std::bad_alloc&) {
    Error("%s: m_insert failed to alloc memory", who);
  }
}

unsigned int ProcessKmxDatabase(const char* path) {
  char* text = nullptr;
  size_t length = 0;
  // Any read failure is reported as kOutOfMemory; the buffer is released with std::free when
  // parsing ends, whatever the result.
  if (ReadWholeFile(path, &text, &length) != 0) {
    Error("%s: readXMLFileIntoBuffer(%s) == NULL", "processKMXTrusteeDatabase", path);
    return kOutOfMemory;
  }
  std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  return ReadKmxDatabaseText(text, length);
}

// ---- The storage side's file.

void ZafMask(PathRec* entry, const XML_ElementInfo_s& child) {
  // Storage-side masks come as rights tags rather than letters, and an empty element gives 0. The
  // mask is parsed even for a skipped path, so errors are still logged, but it is stored only when
  // there is a record.
  unsigned int mask = 0;
  unsigned int rc = Empty(child) ? 0 : XML_ConvertRightsTags(child.data, child.dataLast, &mask);
  if (rc != 0) {
    Error("%s: XML_ConvertRightsTags rc = %d", "processZAFIRM", static_cast<int>(rc));
    return;
  }
  if (entry) entry->zafMask = mask;
}

void ZafTrustee(PathRec* entry, const XML_ElementInfo_s& child) {
  const char* who = "processZAFTrustee";
  XML_ElementInfo_s typed = child;
  // Trustees whose type attribute starts with "adID", in any case, are passed over; a trustee
  // without a type attribute is kept.
  if (XML_GetTagAttribute("type", &typed) == 0) {
    Debug("%s: XML_GetTagAttribute", "processFile");
    std::string type(typed.attrValue, typed.attrValueLength);
    if (type.size() >= 4 && ::strncasecmp(type.c_str(), "adID", 4) == 0) {
      Debug("%s: XML_GetTagAttribute userTag=%s found", "processFile", type.c_str());
      return;
    }
  }
  XML_ElementInfo_s nameElement{};
  if (Find("name", child.data, child.dataLast, &nameElement) != 0) {
    Error("%s: failed to find matching tag <%s>", who, "name");
    return;
  }
  // The raw length is checked so that the copy into the fixed buffer below fits with its
  // terminator.
  if (nameElement.dataLength > kTextMax) {
    Error("%s: name of %lu bytes passed over", who,
          static_cast<unsigned long>(nameElement.dataLength));
    return;
  }
  char name[kTextMax + 1];
  std::string raw = Text(nameElement);
  // The copy includes the terminator, and raw.size() is at most kTextMax because of the check
  // above.
  std::memcpy(name, raw.c_str(), raw.size() + 1);
  // The name is converted in place within the buffer's size, and a nonzero code drops this
  // trustee.
  if (unsigned int rc = convertTypedtoUntyped(name, sizeof name)) {
    Error("%s: convertTypedtoUntyped failed (%d)", who, static_cast<int>(rc));
    return;
  }
  // This exact name, in any case, is passed over and never recorded.
  if (::strcasecmp(name, "Unknown(21350)") == 0) return;
  XML_ElementInfo_s rightsElement{};
  if (Find("rights", child.data, child.dataLast, &rightsElement) != 0) {
    Error("%s: failed to find matching tag <%s>", who, "rights");
    return;
  }
  unsigned int rights = 0;
  if (!Empty(rightsElement)) {
    if (unsigned int rc = XML_ConvertRightsTags(rightsElement.data, rightsElement.dataLast, &rights)) {
      Error("%s: XML_ConvertRightsTags rc = %d", who, static_cast<int>(rc));
      return;
    }
  }
  // Everything is parsed before this check, so a skipped path still has its malformed trustees
  // logged.
  if (entry == nullptr) return;
  try {
    bool existed = false;
    // Unlike on the kmxserv side, a repeated trustee is not logged; the last one read wins.
    TrusteeRec& trustee = g_table.Trustee(*entry, name, &existed);
    trustee.inZaf = 1;
    trustee.zafRights = rights;
  } catch (const std::bad_alloc&) {
    Error("%s: m_addtrustee failed to alloc memory", who);
  }
}

void ZafFile(const XML_ElementInfo_s& file) {
  const char* who = "processZAFTrusteeDatabase";
  XML_ElementInfo_s pathElement{};
  if (unsigned int rc = Find("path", file.data, file.dataLast, &pathElement)) {
    Error("%s: failed to find matching tag <%s>", "processFile", "path");
    Error("%s: processFile rc=%d", who, static_cast<int>(rc));
    return;
  }
  std::string path = Text(pathElement);
  // A file with an empty path is passed over without an error.
  if (path.empty()) return;
  if (path.size() > kTextMax) {
    Error("%s: path of %lu bytes passed over", "processFile", static_cast<unsigned long>(path.size()));
    return;
  }
  PathRec* entry = nullptr;
  bool skip = false;
  try {
    entry = Insert(path, &skip);
  } catch (const std::bad_alloc&) {
    Error("%s: m_insert failed to alloc memory", "processFile");
    Error("%s: processFile rc=%d", who, static_cast<int>(kOutOfMemory));
    return;
  }
  if (skip)
    skip_entry.zafSeen = 1;
  else
    entry->zafSeen = 1;
  Children(pathElement.elementEnd + 1, file.dataLast,
           [&](const XML_ElementInfo_s& child, const char* tag, unsigned int nameLength) {
             if (Named(tag, nameLength, "inheritedRightsFilter"))
               ZafMask(entry, child);
             else if (Named(tag, nameLength, "trustee"))
               ZafTrustee(entry, child);
             else
               Error("\n%s: unknown tag (%s) encountered", "processFile", tag);
           });
}

// ---- The report.

struct ScopedTable {
  // Once created, it clears the shared table on every way out of trusteeSyncChecker, including
  // early returns and exceptions.
  ~ScopedTable() { g_table.Clear(); }
};

// Upper-cases in place, so the buffer must be writable and the caller sees the change.
void Capitalise(char* text) {
  for (; *text != '\0'; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

// The shadow directory below the shadow volume's mount point, without a final "/" (empty:
// the whole volume); false when the shadow path doesn't lie below the mount point.
bool ShadowPrefix(const std::string& shadowPath, std::string mountPoint, std::string* prefix) {
  prefix->clear();
  // Paths that are equal, ignoring case, mean the shadow is the whole volume, and the prefix stays
  // empty.
  if (::strcasecmp(shadowPath.c_str(), mountPoint.c_str()) == 0) return true;
  while (!mountPoint.empty() && mountPoint.back() == '/') mountPoint.pop_back();
  // Trailing slashes are removed from the mount point, and the shadow path must then go on with
  // "/". With mount "/mnt/", "/mnt/a/" gives prefix "/a", but "/mntx" is refused.
  if (shadowPath.size() <= mountPoint.size() ||
      ::strncasecmp(shadowPath.c_str(), mountPoint.c_str(), mountPoint.size()) != 0 ||
      shadowPath[mountPoint.size()] != '/')
    return false;
  *prefix = shadowPath.substr(mountPoint.size());
  while (!prefix->empty() && prefix->back() == '/') prefix->pop_back();
  return true;
}

// Grows a caller's array by one element; its capacity is the next power of two of its count.
template <typename T>
T* Grow(T** array, uint64_t* count) {
  uint64_t n = *count;
  // Reallocates only when the count is 0 or a power of two, each time to double the count. Counts
  // 0, 1, 2, 4, 8 lead to capacities 1, 2, 4, 8, 16, and the room already there is used in
  // between. The array must only ever grow through this function, and a failure leaves both the
  // array and the count unchanged.
  if (n == 0 || (n & (n - 1)) == 0) {
    uint64_t capacity = n == 0 ? 1 : n * 2;
    void* grown = std::realloc(*array, capacity * sizeof(T));
    if (grown == nullptr) return nullptr;
    *array = static_cast<T*>(grown);
  }
  T* element = *array + n;
  // The new element is zeroed, so a field that Put skips reads as an empty string.
  std::memset(element, 0, sizeof(T));
  *count = n + 1;
  return element;
}

// Copies at most size-1 bytes and always terminates; a null text leaves the field as Grow zeroed
// it.
void Put(char* field, size_t size, const char* text) {
  if (text == nullptr) return;
  size_t n = ::strnlen(text, size - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

}  // namespace

// Parses kmxserv's database text. It needs a <volume_trustees> root and hands each child to
// KmxTrustee or KmxMask; unknown children are logged and skipped, and a bad entry never fails the
// whole read.
unsigned int ReadKmxDatabaseText(char* text, size_t length) {
  const char* who = "processKMXTrusteeDatabase";
  // Empty input returns the same code as a failed read.
  if (text == nullptr || length == 0) return kOutOfMemory;
  XML_ElementInfo_s root{};
  // text + length - 1 is the last byte, because the parser's ranges are inclusive.
  if (Find("volume_trustees", text, text + length - 1, &root) != 0) {
    Error("%s: failed to find matching tag <%s>", who, "trustee");
    return kNoTag;
  }
  Children(root.data, root.dataLast, [&](const XML_ElementInfo_s& child, const char* tag,
                                         unsigned int nameLength) {
    // When the logger has a dump function, each child's tag and content are dumped before the
    // child is processed.
    if (Logger* log = CheckLogger(); log && log->dumpText) {
      log->dumpText(tag, static_cast<unsigned int>(std::strlen(tag)));
      if (!Empty(child)) log->dumpText(child.data, child.dataLength);
    }
    if (Named(tag, nameLength, "trustee"))
      KmxTrustee(child);
    else if (Named(tag, nameLength, "inherited_rights_mask"))
      KmxMask(child);
    else
      Error("%s: unknown tag (%s)", who, tag);
  });
  return 0;
}

unsigned int ReadZafText(char* text, size_t length) {
  const char* who = "processZAFTrusteeDatabase";
  if (text == nullptr || length == 0) return kOutOfMemory;
  // Lengths above the int range are refused before they are narrowed for CheckForError.
  if (length > 0x7FFFFFFFu) return kInvalid;
  // An error reply fails the read before any element is parsed.
  if (unsigned int rc = CheckForError(static_cast<unsigned int>(length), text, nullptr)) {
    Error("%s: CheckForError rc=%d", who, static_cast<int>(rc));
    return kInvalid;
  }
  XML_ElementInfo_s zafReply{}, trusteeInfo{};
  if (Find("zafReply", text, text + length - 1, &zafReply) != 0) {
    Error("%s: failed to find matching tag <%s>", who, "zafReply");
    return kNoTag;
  }
  if (Find("trusteeInfo", zafReply.data, zafReply.dataLast, &trusteeInfo) != 0) {
    Error("%s: failed to find matching tag <%s>", who, "trusteeInfo");
    return kNoTag;
  }
  // No trustee info means there is nothing to add, which is not an error.
  if (Empty(trusteeInfo)) return 0;
  char* position = trusteeInfo.data;
  char* const last = trusteeInfo.dataLast;
  for (;;) {
    XML_skipWhiteSpace(&position, last);
    if (position > last) return 0;
    XML_ElementInfo_s file{};
    if (Find("file", position, last, &file) != 0) {
      Error("%s: failed to find matching tag <%s>", who, "file");
      return 0;
    }
    position = file.elementEnd + 1;
    ZafFile(file);
  }
}

// Walks the table in report order and calls back for each mask and trustee difference. result
// keeps the first nonzero code, whether passed in or returned by a callback, and later codes are
// ignored.
unsigned int ReportCheck(unsigned int result, void* context, TrusteeIrmDiffCallback irmCallback,
                         TrusteeRightsDiffCallback trusteeCallback) {
  g_table.Report([&](const PathRec& path, auto&& eachTrustee) {
    auto keep = [&](int rc) {
      if (rc != 0 && result == 0) result = static_cast<unsigned int>(rc);
    };
    char kmx[kLettersSize], zaf[kLettersSize];
    // Masks are compared on their nine rights bits only, and the root path is never reported for a
    // mask difference.
    if (irmCallback && ((path.kmxMask ^ path.zafMask) & kMaskBits) != 0 && path.path != "/") {
      RightsMaskToLetters(path.kmxMask, kmx);
      RightsMaskToLetters(path.zafMask, zaf);
      keep(irmCallback(context, path.path.c_str(), kmx, zaf));
    }
    if (trusteeCallback) {
      eachTrustee([&](const TrusteeRec& trustee) {
        // A trustee known to only one side is always reported, with empty letters for the missing
        // side; for example, kmxserv rights 0x003 and no storage entry give "RW" and "".
        if (trustee.inKmx && trustee.inZaf && trustee.kmxRights == trustee.zafRights) return;
        RightsMaskToLetters(trustee.inKmx ? trustee.kmxRights : kNoRights, kmx);
        RightsMaskToLetters(trustee.inZaf ? trustee.zafRights : kNoRights, zaf);
        keep(trusteeCallback(context, path.path.c_str(), trustee.name.c_str(), kmx, zaf));
      });
    }
  });
  return result;
}

void ClearCheckTable() {
  g_table.Clear();
  g_shadowPrefix.clear();
}

}  // namespace kmx::trustee

using namespace kmx;
using namespace kmx::trustee;
using namespace kmx::codes;

// Reads the storage side's trustee file for one volume into the shared table. volumeName is
// upper-cased in place first, so "vol1" reads /_admin/Manage_ZAF/Volume/VOL1/TrusteeInfo.xml.
unsigned int processZAFTrusteeDatabase(char* volumeName) {
  const char* who = "processZAFTrusteeDatabase";
  if (volumeName == nullptr) return kInvalid;
  Capitalise(volumeName);
  char path[4096];
  int n = std::snprintf(path, sizeof path, "%s/%s/%s", kVolumeFolder, volumeName, kTrusteeFile);
  char* text = nullptr;
  size_t length = 0;
  // A path that would be truncated is treated like a failed read.
  if (n < 0 || static_cast<size_t>(n) >= sizeof path || ReadWholeFile(path, &text, &length) != 0) {
    Error("%s: readXMLFileIntoBuffer(%s) == NULL", who, path);
    return kOutOfMemory;
  }
  std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  return ReadZafText(text, length);
}

// The steps must run in this order: clear the table, read kmxserv's database, read the volume's
// storage file, read any shadow volume's file with g_shadowPrefix set, and only then report.
unsigned int trusteeSyncChecker(Logger* logger, char* volumeName, void* context,
                                TrusteeIrmDiffCallback irmCallback,
                                TrusteeRightsDiffCallback trusteeCallback) {
  SetCheckLogger(logger);
  g_table.Clear();
  g_shadowPrefix.clear();
  // skip_entry is reset before the null check, so every call leaves it cleared.
  skip_entry = {};
  if (volumeName == nullptr) return kInvalid;
  Capitalise(volumeName);
  // Created after the argument checks, so every return from here on clears the table.
  ScopedTable release;
  std::unique_ptr<volume_information_version_2_, decltype(&std::free)> info(
      static_cast<volume_information_version_2_*>(GetVolumeInformation(volumeName, 2)), &std::free);
  if (!info) {
    Error("Volume %s not mounted or does not exist", volumeName);
    return kInvalid;
  }
  // A mountPointType of 0 is refused with kInvalid.
  if (info->mountPointType == 0) {
    Error("Volume %s is not a zaf volume", volumeName);
    return kInvalid;
  }
  unsigned int result = 0;
  try {
    char database[4096];
    int n = std::snprintf(database, sizeof database, "%s/%s/%s",
                          info->mountPoint ? info->mountPoint : "", kKmxFolder, kKmxFile);
    if (n < 0 || static_cast<size_t>(n) >= sizeof database) {
      Error("%s: readXMLFileIntoBuffer(%s) == NULL", "processKMXTrusteeDatabase", database);
      return kOutOfMemory;
    }
    // A failure reading either side ends the check with that code, and no report is made.
    if (unsigned int rc = ProcessKmxDatabase(database)) return rc;
    if (unsigned int rc = processZAFTrusteeDatabase(volumeName)) return rc;

    if (info->shadow != nullptr && info->shadow[0] != '\0') {
      const std::string shadowPath = info->shadow;
      char mountPoint[KMX_ZAF_SHADOW_MOUNT_POINT_SIZE] = "";
      char shadowVolume[KMX_ZAF_SHADOW_VOLUME_NAME_SIZE] = "";
      unsigned int rc = GetZAFShadowVolumeInfo(shadowPath.c_str(), 1, mountPoint, nullptr,
                                               nullptr, shadowVolume, nullptr);
      if (rc != 0) {
        Error("%s: err 0x%x calling GetZAFShadowVolumeInfo for volume %s", "trusteeSyncChecker",
              rc, shadowPath.c_str());
        // When the shadow lookup fails, its code becomes the result and no shadow file is read,
        // but the report still runs.
        shadowVolume[0] = '\0';
        result = rc;
      }
      Debug("%s: GetZAFShadowVolumeInfo mountpoint: %s, volume %s", "trusteeSyncChecker",
            shadowPath.c_str(), shadowVolume);
      if (shadowVolume[0] != '\0') {
        std::string prefix;
        if (!ShadowPrefix(shadowPath, mountPoint, &prefix)) {
          Error("%s: shadow path %s is not below mount point %s", "trusteeSyncChecker",
                shadowPath.c_str(), mountPoint);
          result = kInvalid;
        } else {
          g_shadowPrefix = prefix;
          // The shadow read's code, 0 or not, becomes the starting result for ReportCheck, and a
          // failed read still reports what was recorded.
          result = processZAFTrusteeDatabase(shadowVolume);
        }
      }
    }

    result = ReportCheck(result, context, irmCallback, trusteeCallback);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return result;
}

// Appends one mask difference to the report's array; a nonzero return is the code ReportCheck may
// keep.
int VerifyIrmCallback(void* report, const char* path, const char* kmxMask, const char* zafMask) {
  auto* r = static_cast<TrusteeVerifyReport_s*>(report);
  if (r == nullptr || path == nullptr) return 0;
  // Nothing is recorded when both mask strings are empty.
  if ((kmxMask == nullptr || kmxMask[0] == '\0') && (zafMask == nullptr || zafMask[0] == '\0'))
    return 0;
  IrmDiff_s* diff = Grow(&r->irmDiffs, &r->irmDiffCount);
  if (diff == nullptr) return static_cast<int>(kOutOfMemory);
  Put(diff->kmxMask, sizeof diff->kmxMask, kmxMask);
  Put(diff->zafMask, sizeof diff->zafMask, zafMask);
  Put(diff->path, sizeof diff->path, path);
  return 0;
}

// Appends one trustee difference, with both rights strings, the name and the path, to the report's
// array.
int VerifyTrusteeCallback(void* report, const char* path, const char* name, const char* kmxRights,
                          const char* zafRights) {
  auto* r = static_cast<TrusteeVerifyReport_s*>(report);
  if (r == nullptr) return 0;
  TrusteeDiff_s* diff = Grow(&r->trusteeDiffs, &r->trusteeDiffCount);
  if (diff == nullptr) return static_cast<int>(kOutOfMemory);
  Put(diff->kmxRights, sizeof diff->kmxRights, kmxRights);
  Put(diff->zafRights, sizeof diff->zafRights, zafRights);
  Put(diff->name, sizeof diff->name, name);
  Put(diff->path, sizeof diff->path, path);
  return 0;
}

// Keeps the kmxserv IPC library open for the whole check and closes it whatever the check returns;
// the report is the callbacks' context, so differences are appended to its arrays.
unsigned int KmxlibTrusteeVerify(const char* volumeName, TrusteeVerifyReport_s* report) {
  if (volumeName == nullptr || report == nullptr) return kInvalid;
  std::string name = volumeName;  // capitalised here, never in the caller's text
  OpenIPCServLib(KMXSERV_SOCKET_NAME);
  unsigned int rc = trusteeSyncChecker(nullptr, name.data(), report, VerifyIrmCallback,
                                       VerifyTrusteeCallback);
  CloseIPCServLib();
  return rc;
}
