// The simulated daemons' state: what a scenario file lays out and what the requests change.
// One lock guards it all; every request handler runs under it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kmxsim {

// Status bits of a volume as kmxserv reports them.
constexpr uint32_t kStatusMounted = 0x00000002;
constexpr uint32_t kStatusReadOnly = 0x00000010;
constexpr uint32_t kStatusStorage = 0x40000000;  // the volume lives on the ZAF storage

struct Volume {
  std::string name;  // upper case, at most 15 bytes
  int number = 0;
  std::string mountPoint;
  std::string shadow;  // empty: no shadow
  uint32_t shadowFlags = 0;
  bool mounted = false;
  bool readOnly = false;
  bool listed = true;  // in kmxserv's volume table (a storage volume may be known to the bridge only)
  uint32_t attributes = 0;
  uint32_t enforcedFlag = 0;
  int connectionCount = 0;
  // Storage (ZAF) volumes: known to the bridge, which keeps them excluded or included.
  bool storage = false;
  bool excluded = false;
  std::string pool;
  std::string guid;
  uint32_t enabledAttributes = 0;
  // Sizes and counters.
  uint32_t sectorSize = 512;
  uint32_t sectorsPerCluster = 8;
  uint64_t clusters = 262144;
  uint64_t freeClusters = 131072;
  uint64_t purgeableBlocks = 0;
  uint64_t notYetPurgeableBlocks = 0;
  uint64_t directoryEntries = 4096;
  uint64_t unusedDirectoryEntries = 1024;
  uint64_t lastModified = 0;
  // Paths of the volume with their enforcement bits (0x2000 encryption, 0x1000 MFA), for the
  // security details report.
  std::vector<std::pair<std::string, uint32_t>> securedPaths;
  // Trustees by path inside the volume: trustee name (dn) and rights, in the order added; and
  // the inherited rights masks that were set.
  std::map<std::string, std::vector<std::pair<std::string, uint64_t>>> trustees;
  std::map<std::string, uint64_t> inheritedRights;

  uint32_t Status() const;
};

// A file a connection holds open, by its path inside the volume; `locked` when the connection
// also holds a lock on it.
struct OpenFile {
  std::string volume;
  std::string path;
  uint32_t handle = 0;
  uint32_t task = 0;
  uint32_t rights = 0;
  bool locked = false;
};

struct Connection {
  uint32_t station = 0;
  std::string name;  // the user's name; connections not logged in carry "[Not logged in]"
  bool loggedIn = true;
  std::string address;
  std::string loginTime;
  uint64_t loginEpoch = 0;
  std::string licensed = "Yes";
  std::string encrypted = "No";
  std::string mfa = "Disabled";
  uint32_t status = 0;
  uint32_t privileges = 0;
  uint32_t authenticationMethod = 0;
  uint32_t connectionType = 2;
  uint32_t requests = 0;
  uint64_t bytesRead = 0;
  uint64_t bytesWritten = 0;
  std::vector<std::string> securityEquals;
  std::vector<OpenFile> files;
  std::vector<std::string> messages;  // messages sent to the connection, oldest first
};

// The server's security policy (the states as the enforcement queries report them).
struct SecurityPolicy {
  int encryption = 1;      // 0 disabled, 1 enabled, 2 enforced, 3 enforced within a grace time
  int mfa = 0;             // 0 off, 1 enforced, 2 enforced within a grace time
  int cipherStrength = 2;  // 1 low, 2 medium, 3 high
  unsigned encryptionGrace = 0;  // hours
  unsigned mfaGrace = 0;
};

// An article of the article service.
struct Article {
  std::string name;
  uint32_t id = 0;
  uint32_t attributes = 0;
  uint32_t count = 0;
};

struct State {
  std::mutex mu;
  std::string dataDir;
  int listPageSize = 64;  // volumes per "listVolumes" page
  bool loginsEnabled = true;
  std::vector<Volume> volumes;
  std::vector<Connection> connections;  // in ascending station order
  int connectionSlots = 1000;
  int licensedConnections = 250;
  int peakLicenses = 0;
  std::string serverName = "KMXSIM";
  uint32_t upTime = 86400;  // seconds, as reported
  std::vector<std::pair<std::string, std::string>> setParameters;  // filled on first use
  std::map<std::string, std::string> configuration;  // settings changed with "serverConfig"
  int diagLevel = 0;                                // kmxserv's diagnostic level
  uint64_t diagResets = 0;                          // "resetAll" requests seen
  std::map<std::string, std::string> logLevels;     // by log file name ("kmx2zaf.log")
  int bridgeDiagLevel = 0;                          // the storage bridge's
  std::vector<std::string> bridgeDiagParameters;
  std::string bridgeLogOptions;
  std::vector<std::pair<std::string, std::string>> virtualServers;  // bound: name, address
  SecurityPolicy security;
  std::vector<Article> articles;
  int logRotations = 0;  // of the article service
  std::map<std::string, uint32_t> filters;         // the bridge's filter parameters
  std::map<std::string, uint32_t> initialFilters;  // what "reset" goes back to
  nlohmann::json scenario;  // the whole scenario, for the families that read their own part

  // A volume of kmxserv's table by name (case ignored); with `bridge`, also the storage
  // volumes that only the bridge knows. Null when there is none.
  Volume* FindVolume(std::string_view name, bool bridge = false);
  Connection* FindConnection(uint32_t station);
  // The next free volume number.
  int NextVolumeNumber() const;
  // A scenario path: relative ones live under the data folder.
  std::string DataPath(const std::string& path) const;
};

// Fills `state` from a scenario text. False, with the reason in *why, when the text is not a
// scenario this simulator reads.
bool LoadScenarioText(const std::string& text, const std::string& dataDir, State* state,
                      std::string* why);
bool LoadScenarioFile(const std::string& file, const std::string& dataDir, State* state,
                      std::string* why);
// Creates the folders of the volumes' mount points and shadows; false (and why) on failure.
bool LayOutData(State* state, std::string* why);

// Volume names are compared without regard to case.
bool SameName(std::string_view a, std::string_view b);
std::string Upper(std::string_view text);

}  // namespace kmxsim
