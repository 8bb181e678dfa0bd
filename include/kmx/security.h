// The security policy: encryption, multi-factor authentication, cipher strength, details report.
#pragma once

#include "kmx/export.h"
