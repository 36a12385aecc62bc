// The route list: each bundled route's number, as a player types it, and its title.
#pragma once

#include <string_view>

#include "route/route.h"

namespace korbalin {

struct ListedRoute {
  std::string_view number;  // the text typed at the route prompt
  std::string_view title;   // shown on the title screen and when the route is loaded
};

inline constexpr ListedRoute kRouteList[] = {
    {"1", "LUBON-POZNAN-MUROWANA, po prostej, w miare plaska, ok.28 km"},
    {"2", "LUBON-POZNAN-MUROWANA, po sciezkach rowerowych, ok.35 km"},
    {"3", "LUBON-POZNAN skrócona, ok. 17 km"},
    {"4", "BIELICE-ZŁOTY STOK, po prostej, ok. 22 km"},
    {"5", "BIELICE-ZŁOTY STOK, po sciezkach, ok. 28 km"},
    {"6", "OPALENICA-POZNAN, ok. 42 km"},
    {"7", "BISKUPICE-BOGUCIN, ok. 12 km"},
    {"8", "MARATON KARPACZ 2009, ok. 47 km"},
};

// The listed route whose file is fileName, the name routeFileName makes of its number; null for a file the
// list does not name.
inline const ListedRoute* listedRoute(std::string_view fileName) {
  for (const ListedRoute& route : kRouteList) {
    if (routeFileName(route.number) == fileName) return &route;
  }
  return nullptr;
}

}  // namespace korbalin
