// Typed parameter entries and rights tags written and read as XML elements.
#pragma once

#include "kmx/export.h"
