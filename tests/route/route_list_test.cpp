#include "route/route_list.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace korbalin {
namespace {

// A route's file name finds its own entry of the list and nothing else: not a number that starts the same, not
// the same number written another way, not the file of a route the list does not name.
TEST(RouteListTest, FindsTheEntryOfARoutesFileByItsWholeNumber) {
  struct Case {
    std::string fileName;
    const char* title;  // null: the list names no such route
  };
  const Case cases[] = {
      {routeFileName(""), "BIELICE-ZŁOTY STOK, po prostej, ok. 22 km"},
      {routeFileName(" 3 "), "LUBON-POZNAN skrócona, ok. 17 km"},
      {"TRASA1.CSV", "LUBON-POZNAN-MUROWANA, po prostej, w miare plaska, ok.28 km"},
      {"TRASA8.CSV", "MARATON KARPACZ 2009, ok. 47 km"},
      {"TRASA10.CSV", nullptr},
      {"TRASA01.CSV", nullptr},
      {"TRASA9.CSV", nullptr},
      {"TRASAabc.CSV", nullptr},
      {"TRASA.CSV", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileName);
    const ListedRoute* listed = listedRoute(c.fileName);
    if (c.title == nullptr) {
      EXPECT_EQ(listed, nullptr);
    } else {
      ASSERT_NE(listed, nullptr);
      EXPECT_EQ(listed->title, c.title);
    }
  }
}

// Each entry is found again by the file its own number names, so no two entries share a file.
TEST(RouteListTest, EveryEntryIsFoundByItsOwnNumber) {
  for (const ListedRoute& route : kRouteList) {
    SCOPED_TRACE(std::string(route.number));
    EXPECT_EQ(listedRoute(routeFileName(route.number)), &route);
  }
}

}  // namespace
}  // namespace korbalin
