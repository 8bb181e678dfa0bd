// Shadow volumes: pairing a volume with a shadow tree and removing the pairing.
#pragma once

#include "kmx/export.h"
