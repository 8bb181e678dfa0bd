// The scanner's element search as the item reader needs it: the same search and end
// matching as XML_GetTagElement, telling whether CDATA unwrapping rewrote the text.
#pragma once

#include <cstddef>

#include "kmx/xml.h"

namespace kmx::xml {

// XML_GetTagElement for a name of n bytes (n > 0). *rewrote: the found element's content was
// rewritten in place (CDATA markers at its own level dropped).
unsigned int FindElement(const char* name, size_t n, char* start, char* last,
                         XML_ElementInfo_s* info, bool* rewrote);

// The element whose start tag's '<' is at lt and whose name (n bytes, equal to name) is
// followed by a byte that ends a name, matched up to its end within last.
unsigned int ElementAt(const char* name, size_t n, char* lt, char* last, XML_ElementInfo_s* info,
                       bool* rewrote);

}  // namespace kmx::xml
