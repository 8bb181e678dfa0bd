// libkmxclient: client and management library for the kmxserv file service and the
// kmx2zaf storage bridge. Callers include this one header and link with -lkmxclient.
#pragma once

#include "kmx/export.h"
#include "kmx/transport.h"
#include "kmx/xml.h"
#include "kmx/tags.h"
#include "kmx/logger.h"
#include "kmx/logging.h"
#include "kmx/config.h"
#include "kmx/volumes.h"
#include "kmx/volume_list.h"
#include "kmx/storage_bridge.h"
