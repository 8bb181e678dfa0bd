// The article service: enumerate, read and edit articles, rotate logs.
#pragma once

#include "kmx/export.h"
