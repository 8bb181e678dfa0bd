// The management API for connections and open files.
#pragma once

#include "kmx/export.h"
