/*
 * Builds the benchmark scenario as JSON from a Sizes. Volumes get zero-padded names; each tenth
 * one (i % 10 == 9) is unmounted, and each hundredth gets a storage pool named after i / 1000. The
 * open files are divided evenly over the connections, with the last connection taking the
 * remainder. Each file's volume is picked by (c * 7 + f) modulo the volume count, and every fourth
 * file is locked.
 */
#include "sim/generate.h"

#include <fmt/format.h>

namespace kmxsim {

nlohmann::json LargeScenario(const Sizes& sizes) {
  using nlohmann::json;
  json volumes = json::array();
  for (int i = 0; i < sizes.volumes; ++i) {
    json v = {{"name", fmt::format("VOL{:05}", i)},
              {"number", i},
              {"path", fmt::format("volumes/v{:05}", i)},
              {"mounted", i % 10 != 9}};
    if (i % 100 == 0) v["storage"] = {{"pool", fmt::format("POOL{}", i / 1000)},
                                       {"guid", fmt::format("00000000-0000-4000-8000-{:012}", i)}};
    volumes.push_back(std::move(v));
  }
  json connections = json::array();
  // Integer division. For 10 files over 3 connections each gets 3, and the last one takes the 4
  // that remain.
  const int perConnection = sizes.connections > 0 ? sizes.openFiles / sizes.connections : 0;
  int left = sizes.openFiles;
  for (int c = 1; c <= sizes.connections; ++c) {
    json files = json::array();
    int count = c == sizes.connections ? left : std::min(left, perConnection);
    left -= count;
    // With no volumes no files are written, though the counts are still subtracted.
    for (int f = 0; f < count && sizes.volumes > 0; ++f)
      files.push_back({{"volume", fmt::format("VOL{:05}", (c * 7 + f) % sizes.volumes)},
                       {"path", fmt::format("users/u{}/file{}.dat", c, f)},
                       {"locked", f % 4 == 0}});
    connections.push_back({{"station", c},
                           {"user", fmt::format("CN=user{}.OU=load.O=bench", c)},
                           {"address", fmt::format("10.{}.{}.{}:524", c / 65536, c / 256 % 256, c % 256)},
                           {"requests", c * 100},
                           {"files", std::move(files)}});
  }
  return {{"version", 1},
          {"server", {{"name", "KMXLARGE"}, {"listPageSize", 64}}},
          {"volumes", std::move(volumes)},
          {"connections", std::move(connections)}};
}

}  // namespace kmxsim
