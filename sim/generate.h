// The large scenario for the benchmarks, generated when they run (not kept in the tree).
#pragma once

#include <nlohmann/json.hpp>

namespace kmxsim {

struct Sizes {
  int volumes = 10000;
  int connections = 2000;
  int openFiles = 100000;
};

// Volumes VOL00000 ... (every tenth not mounted, every hundredth on the storage), connections
// from station 1 with the open files spread evenly over them and over the volumes.
nlohmann::json LargeScenario(const Sizes& sizes);

}  // namespace kmxsim
