// Trustees: requests, resync from the storage side, name forms and the sync check.
#pragma once

#include "kmx/export.h"
