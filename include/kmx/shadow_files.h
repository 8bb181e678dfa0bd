// Shadow file operations: listing and moving files between primary and shadow, resource shift.
#pragma once

#include "kmx/export.h"
