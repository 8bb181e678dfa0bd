// Server status: statistics, configuration, threads, SET commands, diagnostics, logger levels.
#pragma once

#include "kmx/export.h"
