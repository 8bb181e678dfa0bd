// kmxserv's connection verbs: the connection list (by lowest station, at most "maxItems"),
// one connection's information with its open files and security equivalences, the slot
// summary, clearing connections, messages, the open files of the connections on a volume
// (one connection a page), the locks on a file, closing a file and releasing a
// connection's locks.
#include <algorithm>

#include <fmt/format.h>

#include "sim/verbs.h"

namespace kmxsim {
namespace {

// Result code that NoConnection reports for a station with no connection.
constexpr int kNoConnection = 3;
// Page size that ListConnections uses when maxItems is absent, zero or negative.
constexpr long long kDefaultPage = 16;

// Builds the error every station-taking verb returns. The text carries the number as it was asked,
// so a request for station 0 or -5 still names it.
Result NoConnection(long long station) {
  return {kNoConnection, fmt::format("no connection {}", station)};
}

// Writes one element of the list reply. It holds counters and login state but not the open files
// or security equivalences; ConnectionInformation reports those.
void WriteListEntry(XmlOut& out, const Connection& c) {
  out.Open("connectionTag").Decimal("stationNumberTag", c.station).Text("name", c.name);
  out.Decimal("bytesRead", c.bytesRead).Decimal("bytesWritten", c.bytesWritten);
  out.Decimal("kmxRequests", c.requests).Text("loginTime", c.loginTime);
  out.Text("licensedState", c.licensed).Text("encrypted", c.encrypted).Text("mfa", c.mfa);
  out.Close("connectionTag");
}

// Lists the connections whose station is at least startIndex, in the order of state.connections.
// It stops after max entries, so startIndex 5 with maxItems 2 over stations 3, 5, 7, 9 lists 5 and
// 7.
Result ListConnections(Call& call) {
  long long start = 0, max = kDefaultPage;
  if (HasChild(call.verb, "startIndex") && !ChildInt(call.verb, "startIndex", &start))
    return {rc::kInvalid, "startIndex is not a number"};
  if (HasChild(call.verb, "maxItems") && !ChildInt(call.verb, "maxItems", &max))
    return {rc::kInvalid, "maxItems is not a number"};
  // Only a negative start is an error; a start above every station just gives an empty list.
  if (start < 0) return {rc::kInvalid, fmt::format("startIndex {} is negative", start)};
  // A zero or negative maxItems falls back to the default page of 16 rather than failing.
  if (max <= 0) max = kDefaultPage;
  long long listed = 0;
  for (const Connection& c : call.state.connections) {
    // Skipped connections are not counted, so maxItems counts only entries at or after the start.
    if (c.station < start) continue;
    // The post-increment compares before counting. With max 2 the third qualifying connection sees
    // listed == 2 and ends the loop, so exactly max entries are written.
    if (listed++ == max) break;
    WriteListEntry(call.out, c);
  }
  return Result::Ok();
}

std::string FileName(const OpenFile& file) { return file.volume + ":" + file.path; }

// Reports one connection in full: its open files as VOLUME:path names and its security
// equivalences. Each list is preceded by its count.
Result ConnectionInformation(Call& call) {
  pugi::xml_node tag = call.verb.child("connectionTag");
  if (!tag) return Missing("connectionTag", "connectionInformationTag");
  long long version = 0, station = 0;
  if (!ChildInt(tag, "versionTag", &version)) return Missing("versionTag", "connectionTag");
  if (!ChildInt(tag, "stationNumberTag", &station))
    return Missing("stationNumberTag", "connectionTag");
  // The version is checked only after both elements are read, so a missing stationNumberTag is
  // reported before a bad version. The accepted version is echoed in the reply, and the fields
  // written do not depend on it.
  if (version != 1 && version != 2)
    return {rc::kInvalid, fmt::format("versionTag {} is not 1 or 2", version)};
  // Stations of zero or below are rejected without a lookup, so they never reach the unsigned
  // conversion.
  const Connection* c =
      station > 0 ? call.state.FindConnection(static_cast<uint32_t>(station)) : nullptr;
  if (c == nullptr) return NoConnection(station);
  XmlOut& out = call.out;
  out.Open("connectionTag").Decimal("versionTag", version);
  out.Decimal("stationNumberTag", c->station);
  out.Decimal("authenticationMethod", c->authenticationMethod);
  out.Decimal("connectionType", c->connectionType).Text("name", c->name);
  out.Text("loginTime", c->loginTime).Decimal("loginEpoch", c->loginEpoch);
  out.Text("encrypted", c->encrypted).Text("mfa", c->mfa);
  out.Text("networkAddress", c->address).Hex("status", c->status);
  out.Hex("privileges", c->privileges).Decimal("kmxRequests", c->requests);
  out.Decimal("bytesRead", c->bytesRead).Decimal("bytesWritten", c->bytesWritten);
  // openFilesCount is the size of c->files, so it always matches the number of name elements
  // written after it.
  out.Open("openFiles").Decimal("openFilesCount", c->files.size());
  for (const OpenFile& file : c->files) out.Text("name", FileName(file));
  out.Close("openFiles");
  out.Open("securityEquals").Decimal("secEqualsCount", c->securityEquals.size());
  for (const std::string& name : c->securityEquals) out.Text("name", name);
  out.Close("securityEquals").Close("connectionTag");
  return Result::Ok();
}

// Summarises slot usage from the connection list and the state's slot count, peak and login
// switch; it changes no state.
Result ServerConnInfo(Call& call) {
  const State& s = call.state;
  int inUse = static_cast<int>(s.connections.size());
  int notLoggedIn = static_cast<int>(std::count_if(
      s.connections.begin(), s.connections.end(), [](const Connection& c) { return !c.loggedIn; }));
  call.out.Decimal("versionTag", 1);
  // Clamped at zero because there can be more connections than slots. For example, 10 connections
  // and 8 slots give 0 available, not -2.
  call.out.Decimal("connectionSlotsAvailable", std::max(0, s.connectionSlots - inUse));
  call.out.Decimal("connectionSlotsInUse", inUse);
  // Licensed means logged in. With 10 connections of which 3 are not logged in, this reports 7 and
  // notLoggedInCount reports 3.
  call.out.Decimal("licensedConnectionCount", inUse - notLoggedIn);
  // The peak reported is the larger of the stored peak and the current licensed count. The larger
  // value is not written back to the state.
  call.out.Decimal("peakLicenseCount", std::max(s.peakLicenses, inUse - notLoggedIn));
  call.out.Decimal("notLoggedInCount", notLoggedIn);
  call.out.Decimal("signingLevel", 1);
  call.out.Decimal("loginState", s.loginsEnabled ? 1 : 0);
  return Result::Ok();
}

// Station numbers of the elements `name` under `node`; false when one is not a number.
bool Stations(pugi::xml_node node, const char* name, std::vector<long long>* stations) {
  for (pugi::xml_node item : node.children(name)) {
    char* end = nullptr;
    const char* text = item.text().get();
    // strtoll skips leading whitespace and stops at the first non-digit, so "12abc" counts as 12.
    // Only text with no leading number, an empty element included, fails.
    long long station = std::strtoll(text, &end, 10);
    if (end == text) return false;
    stations->push_back(station);
  }
  return true;
}

// Clears the listed stations, all connections not logged in ("NLI"), or all but the
// exceptions ("All"). A connection cleared takes its open files and locks with it.
Result ClearConnection(Call& call) {
  // An absent allStations gives an empty string, which selects clearing by the listed stations.
  std::string all = ChildText(call.verb, "allStations");
  std::vector<long long> listed, exceptions;
  if (!Stations(call.verb, "stationNumberTag", &listed) ||
      !Stations(call.verb, "exceptionNumberTag", &exceptions))
    return {rc::kInvalid, "a station number is not a number"};
  auto& connections = call.state.connections;
  // Used for both the listed stations and the exceptions. It widens the connection's unsigned
  // station to compare it against the parsed values.
  auto listedHas = [](const std::vector<long long>& v, uint32_t s) {
    return std::find(v.begin(), v.end(), static_cast<long long>(s)) != v.end();
  };
  // Every listed station is checked before any is erased, so one unknown station leaves all
  // connections untouched. Duplicates pass the check and clear once, and an empty list clears
  // nothing and still succeeds.
  if (all.empty()) {
    for (long long station : listed)
      if (station <= 0 || call.state.FindConnection(static_cast<uint32_t>(station)) == nullptr)
        return NoConnection(station);
    // Erasing a Connection removes its files vector too, which is how its open files and locks go
    // with it.
    std::erase_if(connections, [&](const Connection& c) { return listedHas(listed, c.station); });
  } else if (all == "NLI") {
    // NLI ignores any stationNumberTag and exceptionNumberTag elements.
    std::erase_if(connections, [](const Connection& c) { return !c.loggedIn; });
  } else if (all == "All") {
    // Exception numbers are not checked against existing connections; an unknown exception simply
    // protects nothing. With no exceptions every connection is cleared.
    std::erase_if(connections,
                  [&](const Connection& c) { return !listedHas(exceptions, c.station); });
  } else {
    return {rc::kInvalid, fmt::format("allStations \"{}\" is neither NLI nor All", all)};
  }
  return Result::Ok();
}

Result BroadcastMessage(Call& call) {
  if (!HasChild(call.verb, "message")) return Missing("message", "broadcastMessage");
  std::string message = ChildText(call.verb, "message");
  std::vector<long long> stations;
  // A missing stationList yields an empty child node with no children, so stations stays empty and
  // the message goes to every connection.
  if (!Stations(call.verb.child("stationList"), "stationNumberTag", &stations))
    return {rc::kInvalid, "a station number is not a number"};
  for (long long station : stations)
    if (station <= 0 || call.state.FindConnection(static_cast<uint32_t>(station)) == nullptr)
      return NoConnection(station);
  // The message is appended to each addressed connection's queue. A station listed twice still
  // gets one copy, because the loop runs over connections, not over the list.
  for (Connection& c : call.state.connections)
    if (stations.empty() ||
        std::find(stations.begin(), stations.end(), static_cast<long long>(c.station)) !=
            stations.end())
      c.messages.push_back(message);
  return Result::Ok();
}

// The open files of the connections on a volume, "maxItems" connections a page from the
// lowest station "startIndex" on (-1: from the first); the paging element tells whether more
// follow and where the next page starts.
Result ListOpenFiles(Call& call) {
  if (!HasChild(call.verb, "volumeName")) return Missing("volumeName", "listOpenFilesByConnection");
  std::string volumeName = ChildText(call.verb, "volumeName");
  const Volume* volume = call.state.FindVolume(volumeName);
  if (volume == nullptr) return {rc::kNoVolume, fmt::format("no volume \"{}\"", volumeName)};
  // Defaults: start -1 takes every connection, since no unsigned station is below it, and max 1
  // gives one connection per page.
  long long start = -1, max = 1;
  if (HasChild(call.verb, "startIndex") && !ChildInt(call.verb, "startIndex", &start))
    return {rc::kInvalid, "startIndex is not a number"};
  if (HasChild(call.verb, "maxItems") && !ChildInt(call.verb, "maxItems", &max))
    return {rc::kInvalid, "maxItems is not a number"};
  // Unlike ListConnections, a non-positive maxItems falls back to 1.
  if (max <= 0) max = 1;
  std::vector<const Connection*> holders;
  for (const Connection& c : call.state.connections) {
    // A negative start lets every connection through; any other value skips stations below it.
    if (static_cast<long long>(c.station) < start) continue;
    bool holds = std::any_of(c.files.begin(), c.files.end(),
                             [&](const OpenFile& f) { return f.volume == volume->name; });
    if (holds) holders.push_back(&c);
  }
  // Only connections that hold a file on the volume are paged. The first holder past the page
  // becomes the next start. For holders 4, 9 and 12 with max 2, the page is 4 and 9, moreFlag is
  // Yes and startIndex is 12. On the last page startIndex is -1.
  size_t page = std::min(holders.size(), static_cast<size_t>(max));
  bool more = holders.size() > page;
  long long next = more ? holders[page]->station : -1;
  XmlOut& out = call.out;
  out.Open("iterationInfo").Text("moreFlag", more ? "Yes" : "No");
  out.Decimal("stationNumberCount", page).Decimal("startIndex", next).Close("iterationInfo");
  for (size_t i = 0; i < page; ++i) {
    const Connection& c = *holders[i];
    // Counted separately from the holders test so that the count matches the names written below,
    // which are paths inside the volume without the volume prefix.
    size_t count = std::count_if(c.files.begin(), c.files.end(),
                                 [&](const OpenFile& f) { return f.volume == volume->name; });
    out.Open("connectionTag").Decimal("stationNumberTag", c.station);
    out.Open("openFiles").Decimal("openFilesCount", count);
    for (const OpenFile& f : c.files)
      if (f.volume == volume->name) out.Text("name", f.path);
    out.Close("openFiles").Text("userName", c.name).Close("connectionTag");
  }
  return Result::Ok();
}

// A file named by its full path (a volume's mount point, "/", the path inside the volume) or
// as VOLUME:path; false when no volume holds it.
bool ResolveFile(State& state, const std::string& fileName, std::string* volume,
                 std::string* path) {
  // Mount-point names are tried first, in volume order, and only for listed volumes. The first
  // prefix that matches wins.
  for (const Volume& v : state.volumes) {
    if (!v.listed) continue;
    const std::string prefix = v.mountPoint + "/";
    // The name must be longer than the prefix, so a bare mount point followed by "/" resolves to
    // nothing.
    if (fileName.size() > prefix.size() && fileName.compare(0, prefix.size(), prefix) == 0) {
      *volume = v.name;
      *path = fileName.substr(prefix.size());
      return true;
    }
  }
  // A leading colon has no volume name and is refused; the colon form is looked up through
  // FindVolume.
  size_t colon = fileName.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  const Volume* v = state.FindVolume(fileName.substr(0, colon));
  if (v == nullptr) return false;
  *volume = v->name;
  *path = fileName.substr(colon + 1);
  while (!path->empty() && (*path)[0] == '/') path->erase(0, 1);
  return !path->empty();
}

Result ListFileLocks(Call& call) {
  if (!HasChild(call.verb, "fileName")) return Missing("fileName", "listFileLocksByFile");
  std::string fileName = ChildText(call.verb, "fileName"), volume, path;
  if (!ResolveFile(call.state, fileName, &volume, &path))
    return {rc::kNoEntry, fmt::format("no volume holds \"{}\"", fileName)};
  // Entries are collected in a buffer of their own so that actualLockCount, known only after the
  // scan, can be written ahead of them.
  XmlOut entries;
  int count = 0;
  for (const Connection& c : call.state.connections) {
    for (const OpenFile& f : c.files) {
      // Only locked entries count. A connection holding the same file locked under several handles
      // appears once per handle.
      if (!f.locked || f.volume != volume || f.path != path) continue;
      ++count;
      entries.Open("connectionTag").Decimal("stationNumberTag", c.station);
      entries.Decimal("taskNuber", f.task).Decimal("accessRights", f.rights);
      entries.Decimal("kmxFileHandle", f.handle).Text("userName", c.name);
      entries.Close("connectionTag");
    }
  }
  call.out.Decimal("actualLockCount", count).Raw(entries.Str());
  return Result::Ok();
}

// Closes the file in every connection that holds it open (its locks go with it).
Result FileClose(Call& call) {
  if (!HasChild(call.verb, "fileName")) return Missing("fileName", "fileClose");
  std::string fileName = ChildText(call.verb, "fileName"), volume, path;
  if (!ResolveFile(call.state, fileName, &volume, &path))
    return {rc::kNoEntry, fmt::format("no volume holds \"{}\"", fileName)};
  // Locked and unlocked entries are both removed. closed sums the removals over all connections.
  size_t closed = 0;
  for (Connection& c : call.state.connections)
    closed += std::erase_if(c.files, [&](const OpenFile& f) {
      return f.volume == volume && f.path == path;
    });
  // A file that resolves but is open nowhere is an error, and the reply is written only on
  // success.
  if (closed == 0) return {rc::kNoEntry, fmt::format("\"{}\" is not open", fileName)};
  call.out.Text("fileName", fileName);
  return Result::Ok();
}

// Unlocks every file the connection holds while keeping the files open. A connection with no files
// still succeeds.
Result CloseConnectionLocks(Call& call) {
  long long station = 0;
  if (!ChildInt(call.verb, "stationNumberTag", &station))
    return Missing("stationNumberTag", "closeConnectionLocksTag");
  Connection* c =
      station > 0 ? call.state.FindConnection(static_cast<uint32_t>(station)) : nullptr;
  if (c == nullptr) return NoConnection(station);
  for (OpenFile& f : c->files) f.locked = false;
  return Result::Ok();
}

// Names are matched against the verb element. Entries marked Pid::None are served without the
// numeric pid attribute that HandleXml demands for Pid::Required verbs.
const Verb kVerbs[] = {
    {"listConnections", ListConnections},
    {"connectionInformationTag", ConnectionInformation},
    {"serverConnInfo", ServerConnInfo, Pid::None},
    {"clearConnection", ClearConnection, Pid::None},
    {"broadcastMessage", BroadcastMessage},
    {"listOpenFilesByConnection", ListOpenFiles},
    {"listFileLocksByFile", ListFileLocks},
    {"fileClose", FileClose},
    {"closeConnectionLocksTag", CloseConnectionLocks},
};

}  // namespace

// The extern declaration gives this namespace-scope const external linkage, which it would
// otherwise lack, so the family list elsewhere can refer to it.
extern const Family kConnectionFamily;
// HandleRequest and HandleXml match on the service and code. The request and reply names are the
// envelope element that must open the request and the one that wraps its answer.
const Family kConnectionFamily{"connections", Service::Kmxserv, 0xDEADBEEF, "kmxConsoleRequest",
                               "kmxConsoleReply", kVerbs};

}  // namespace kmxsim
