// Connections: lists and details, clearing, messages and login control, open files and locks.
#pragma once

#include "kmx/export.h"
