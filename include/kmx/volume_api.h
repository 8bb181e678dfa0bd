// The management API for volumes.
#pragma once

#include "kmx/export.h"
