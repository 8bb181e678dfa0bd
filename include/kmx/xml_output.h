// The XML output buffer and reserved characters.
#pragma once

#include "kmx/export.h"
