/*
 * Builds the simulator's State from a JSON scenario and lays out its data folders.
 * LoadScenarioText checks the version, then reads sections in an order the checks rely on: volumes
 * come before connections, whose open files must name a known volume, and before trustees, which
 * are found by volume name. Duplicate volume names and station numbers are caught through hash
 * sets. Any error stops the load with a reason and false, leaving whatever was already added to
 * the state. LayOutData then creates the data folder, every mount point and every shadow folder,
 * and the small helpers for names and lookups serve the verb handlers too.
 */
#include "sim/state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_set>

#include <fmt/format.h>

namespace kmxsim {
namespace {

using nlohmann::json;

// The scenario's "version" must be this integer exactly.
constexpr int kScenarioVersion = 1;
// Counted after upper-casing, in bytes.
constexpr size_t kMaxVolumeName = 15;

// Copies only a present, non-null key, so the target keeps any value set beforehand, such as the
// freeClusters default; a value of the wrong JSON type throws, and LoadScenarioText's catch
// reports it.
template <typename T>
void Take(const json& from, const char* key, T* to) {
  auto it = from.find(key);
  if (it != from.end() && !it->is_null()) *to = it->get<T>();
}

// Names already read, upper case: the checks of a large scenario stay linear.
using Names = std::unordered_set<std::string>;

bool ReadVolume(const json& v, State* state, Names* names, std::string* why) {
  Volume volume;
  Take(v, "name", &volume.name);
  // Upper-cased first, so the duplicate check and the open-file volume lookup ignore case: "data"
  // and "DATA" collide.
  volume.name = Upper(volume.name);
  if (volume.name.empty() || volume.name.size() > kMaxVolumeName) {
    *why = fmt::format("volume name \"{}\": 1 to {} bytes", volume.name, kMaxVolumeName);
    return false;
  }
  if (!names->insert(volume.name).second) {
    *why = fmt::format("volume \"{}\" twice", volume.name);
    return false;
  }
  // Without "number" the volume gets one past the highest so far: after volumes 0 and 4 it gets 5;
  // explicit numbers are not checked for clashes.
  if (v.contains("number")) Take(v, "number", &volume.number);
  else volume.number = state->NextVolumeNumber();
  // The default is "volumes/NAME" under the data folder; DataPath keeps an absolute "path" as
  // given.
  std::string path = "volumes/" + volume.name;
  Take(v, "path", &path);
  volume.mountPoint = state->DataPath(path);
  std::string shadow;
  Take(v, "shadow", &shadow);
  if (!shadow.empty()) volume.shadow = state->DataPath(shadow);
  Take(v, "shadowFlags", &volume.shadowFlags);
  Take(v, "mounted", &volume.mounted);
  Take(v, "readOnly", &volume.readOnly);
  Take(v, "attributes", &volume.attributes);
  Take(v, "enforcedFlag", &volume.enforcedFlag);
  Take(v, "connectionCount", &volume.connectionCount);
  Take(v, "clusters", &volume.clusters);
  // Set before the Take below, so an explicit value wins; 1001 clusters default to 500 free.
  volume.freeClusters = volume.clusters / 2;
  Take(v, "freeClusters", &volume.freeClusters);
  Take(v, "purgeableBlocks", &volume.purgeableBlocks);
  Take(v, "notYetPurgeableBlocks", &volume.notYetPurgeableBlocks);
  Take(v, "lastModified", &volume.lastModified);
  auto secured = v.find("securedPaths");
  // Paths come in the JSON object's iteration order, which for nlohmann::json's default object
  // type is sorted by key.
  if (secured != v.end() && secured->is_object())
    for (auto it = secured->begin(); it != secured->end(); ++it)
      volume.securedPaths.emplace_back(it.key(), it.value().get<uint32_t>());
  auto storage = v.find("storage");
  if (storage != v.end() && storage->is_object()) {
    volume.storage = true;
    Take(*storage, "pool", &volume.pool);
    Take(*storage, "guid", &volume.guid);
    Take(*storage, "enabledAttributes", &volume.enabledAttributes);
    Take(*storage, "excluded", &volume.excluded);
    // Reached after "mounted" was read, so an excluded volume is unmounted and unlisted whatever
    // the scenario says.
    if (volume.excluded) {  // the bridge keeps it away from the file service
      volume.listed = false;
      volume.mounted = false;
    }
  }
  state->volumes.push_back(std::move(volume));
  return true;
}

bool ReadConnection(const json& c, State* state, const Names& volumes,
                    std::unordered_set<uint32_t>* stations, std::string* why) {
  Connection connection;
  Take(c, "station", &connection.station);
  // The station must be present, nonzero and unique across all connections.
  if (connection.station == 0 || !stations->insert(connection.station).second) {
    *why = fmt::format("connection station {}: missing, 0 or twice", connection.station);
    return false;
  }
  Take(c, "loggedIn", &connection.loggedIn);
  // Set before "user" is read, so an explicit user wins; a connection not logged in and without a
  // user shows "[Not logged in]".
  connection.name = connection.loggedIn ? "" : "[Not logged in]";
  Take(c, "user", &connection.name);
  Take(c, "address", &connection.address);
  Take(c, "loginTime", &connection.loginTime);
  Take(c, "loginEpoch", &connection.loginEpoch);
  Take(c, "licensed", &connection.licensed);
  Take(c, "encrypted", &connection.encrypted);
  Take(c, "mfa", &connection.mfa);
  Take(c, "status", &connection.status);
  Take(c, "privileges", &connection.privileges);
  Take(c, "authenticationMethod", &connection.authenticationMethod);
  Take(c, "connectionType", &connection.connectionType);
  Take(c, "requests", &connection.requests);
  Take(c, "bytesRead", &connection.bytesRead);
  Take(c, "bytesWritten", &connection.bytesWritten);
  Take(c, "securityEquals", &connection.securityEquals);
  auto files = c.find("files");
  // Handles run from station times 1000 plus one: station 7's files get 7001, 7002 and so on.
  uint32_t handle = connection.station * 1000;
  if (files != c.end()) {
    for (const json& f : *files) {
      OpenFile file;
      Take(f, "volume", &file.volume);
      file.volume = Upper(file.volume);
      Take(f, "path", &file.path);
      Take(f, "locked", &file.locked);
      Take(f, "task", &file.task);
      Take(f, "rights", &file.rights);
      file.handle = ++handle;
      // The volume must be one already read, unlisted or excluded volumes included, and the path
      // must not be empty.
      if (volumes.count(file.volume) == 0 || file.path.empty()) {
        *why = fmt::format("connection {}: open file \"{}\" on unknown volume \"{}\"",
                           connection.station, file.path, file.volume);
        return false;
      }
      connection.files.push_back(std::move(file));
    }
  }
  state->connections.push_back(std::move(connection));
  return true;
}

// Creates each prefix in turn and tolerates EEXIST; empty components are skipped, so "//a//b"
// creates /a then /a/b.
bool MakeDirs(const std::string& path) {
  std::string prefix;
  std::stringstream parts(path);
  std::string part;
  if (!path.empty() && path[0] == '/') prefix = "";
  while (std::getline(parts, part, '/')) {
    if (part.empty()) continue;
    prefix += "/" + part;
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

uint32_t Volume::Status() const {
  uint32_t status = 0;
  if (mounted) status |= kStatusMounted;
  if (readOnly) status |= kStatusReadOnly;
  if (storage) status |= kStatusStorage;
  return status;
}

// Lengths are compared first, then each character upper-cased, so "Vol1" equals "VOL1".
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// Unlisted volumes are found only with bridge set; the first match in load order is returned.
Volume* State::FindVolume(std::string_view name, bool bridge) {
  for (Volume& volume : volumes)
    if ((volume.listed || bridge) && SameName(volume.name, name)) return &volume;
  return nullptr;
}

Connection* State::FindConnection(uint32_t station) {
  for (Connection& connection : connections)
    if (connection.station == station) return &connection;
  return nullptr;
}

// Gives 0 when there are no volumes.
int State::NextVolumeNumber() const {
  int next = 0;
  for (const Volume& volume : volumes) next = std::max(next, volume.number + 1);
  return next;
}

std::string State::DataPath(const std::string& path) const {
  // An absolute path is kept; any other path, empty included, goes under dataDir.
  if (!path.empty() && path[0] == '/') return path;
  return dataDir + "/" + path;
}

bool LoadScenarioText(const std::string& text, const std::string& dataDir, State* state,
                      std::string* why) {
  try {
    json scenario = json::parse(text);
    if (!scenario.is_object()) {
      *why = "a scenario is a JSON object";
      return false;
    }
    auto version = scenario.find("version");
    if (version == scenario.end() || !version->is_number_integer() ||
        version->get<int>() != kScenarioVersion) {
      *why = fmt::format("scenario \"version\" must be {}", kScenarioVersion);
      return false;
    }
    state->dataDir = dataDir;
    auto server = scenario.find("server");
    if (server != scenario.end() && server->is_object()) {
      Take(*server, "listPageSize", &state->listPageSize);
      Take(*server, "loginsEnabled", &state->loginsEnabled);
      // Clamped so that 0 or a negative page size becomes 1.
      if (state->listPageSize < 1) state->listPageSize = 1;
    }
    Names names;
    auto volumes = scenario.find("volumes");
    if (volumes != scenario.end()) {
      for (const json& v : *volumes)
        if (!ReadVolume(v, state, &names, why)) return false;
    }
    if (server != scenario.end() && server->is_object()) {
      Take(*server, "connectionSlots", &state->connectionSlots);
      Take(*server, "name", &state->serverName);
      Take(*server, "upTime", &state->upTime);
      Take(*server, "licensedConnections", &state->licensedConnections);
    }
    auto connections = scenario.find("connections");
    std::unordered_set<uint32_t> stations;
    if (connections != scenario.end()) {
      for (const json& c : *connections)
        if (!ReadConnection(c, state, names, &stations, why)) return false;
    }
    // Connections are kept in station order whatever their order in the scenario.
    std::sort(state->connections.begin(), state->connections.end(),
              [](const Connection& a, const Connection& b) { return a.station < b.station; });
    // The peak starts at the number of connections loaded.
    state->peakLicenses = static_cast<int>(state->connections.size());
    auto trustees = scenario.find("trustees");
    if (trustees != scenario.end()) {
      for (const json& t : *trustees) {
        std::string name, path, dn;
        uint64_t rights = 0;
        Take(t, "volume", &name);
        Take(t, "path", &path);
        Take(t, "dn", &dn);
        Take(t, "rights", &rights);
        // Looked up with bridge set, so unlisted and excluded volumes can take trustees; trustees
        // are grouped by path within the volume.
        Volume* v = state->FindVolume(name, true);
        if (v == nullptr || dn.empty()) {
          *why = fmt::format("trustee \"{}\" of unknown volume \"{}\"", dn, name);
          return false;
        }
        v->trustees[path].emplace_back(dn, rights);
      }
    }
    auto security = scenario.find("security");
    if (security != scenario.end() && security->is_object()) {
      Take(*security, "encryption", &state->security.encryption);
      Take(*security, "mfa", &state->security.mfa);
      Take(*security, "cipherStrength", &state->security.cipherStrength);
      Take(*security, "encryptionGrace", &state->security.encryptionGrace);
      Take(*security, "mfaGrace", &state->security.mfaGrace);
    }
    auto articles = scenario.find("articles");
    if (articles != scenario.end()) {
      for (const json& a : *articles) {
        Article article;
        Take(a, "name", &article.name);
        Take(a, "id", &article.id);
        Take(a, "attributes", &article.attributes);
        Take(a, "count", &article.count);
        state->articles.push_back(std::move(article));
      }
    }
    auto bridge = scenario.find("bridge");
    if (bridge != scenario.end() && bridge->is_object()) {
      auto filters = bridge->find("filters");
      if (filters != bridge->end() && filters->is_object())
        for (auto it = filters->begin(); it != filters->end(); ++it)
          state->initialFilters[it.key()] = it.value().get<uint32_t>();
    }
    // filters is the working copy; initialFilters keeps the scenario's values.
    state->filters = state->initialFilters;
    // The whole scenario is kept for readers that look at it later, such as SetParameters.
    state->scenario = std::move(scenario);
    return true;
  } catch (const std::exception& e) {
    *why = e.what();
    return false;
  }
}

bool LoadScenarioFile(const std::string& file, const std::string& dataDir, State* state,
                      std::string* why) {
  std::ifstream in(file);
  if (!in) {
    *why = fmt::format("cannot read {}: {}", file, std::strerror(errno));
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Reads the whole file into memory and hands it to LoadScenarioText.
  return LoadScenarioText(text.str(), dataDir, state, why);
}

bool LayOutData(State* state, std::string* why) {
  if (!MakeDirs(state->dataDir)) {
    *why = fmt::format("cannot create {}: {}", state->dataDir, std::strerror(errno));
    return false;
  }
  for (const Volume& volume : state->volumes) {
    // Each mount point and each non-empty shadow folder is created; the first failure stops the
    // layout.
    for (const std::string* path : {&volume.mountPoint, &volume.shadow}) {
      if (path->empty() || MakeDirs(*path)) continue;
      *why = fmt::format("cannot create {}: {}", *path, std::strerror(errno));
      return false;
    }
  }
  return true;
}

}  // namespace kmxsim
