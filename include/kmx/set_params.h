// The server's SET parameters: read them all at once, write one by name or number.
#pragma once

#include "kmx/export.h"
