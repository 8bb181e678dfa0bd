// The library's one export macro: everything else is hidden.
#pragma once

#define KMX_API __attribute__((visibility("default")))
