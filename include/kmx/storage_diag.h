// Storage bridge diagnostics.
#pragma once

#include "kmx/export.h"
