// Cluster volumes and virtual servers.
#pragma once

#include "kmx/export.h"
