// The persistent request client: one client with its own log for many requests.
#pragma once

#include "kmx/export.h"
