#include "riding/rules.h"

#include <algorithm>

namespace korbalin {
namespace {

bool comesBefore(const FinishPlace& a, const FinishPlace& b, const RiderTable& riders) {
  if (a.finished != b.finished) return a.finished;
  const Rider& ra = riders[static_cast<std::size_t>(a.rider)];
  const Rider& rb = riders[static_cast<std::size_t>(b.rider)];
  if (a.finished) {
    if (ra.riderTime != rb.riderTime) return ra.riderTime < rb.riderTime;
    if (ra.odometer != rb.odometer) return ra.odometer > rb.odometer;
  } else if (ra.posX != rb.posX) {
    return ra.posX > rb.posX;
  }
  return a.rider < b.rider;
}

}  // namespace

FinishOrder finishOrder(const RiderTable& riders, double endDistance) {
  FinishOrder order;
  for (int r = 1; r <= kRiderCount; ++r) {
    order[static_cast<std::size_t>(r - 1)] = {r, riders[static_cast<std::size_t>(r)].posX >= endDistance};
  }
  // The order is total (rider numbers break the last ties), so a plain sort
  // gives it; unlike a stable sort, it takes no buffer from the heap.
  std::sort(order.begin(), order.end(),
            [&riders](const FinishPlace& a, const FinishPlace& b) { return comesBefore(a, b, riders); });
  return order;
}

int newRouteRecord(const RiderTable& riders, double endDistance, const RiderFlags& human, double bestStoredTime) {
  int record = 0;
  double fastest = bestStoredTime;
  for (int r = 1; r <= kRiderCount; ++r) {
    const Rider& rider = riders[static_cast<std::size_t>(r)];
    if (!human[static_cast<std::size_t>(r)] || !(rider.posX >= endDistance)) continue;
    if (rider.riderTime < fastest) {
      fastest = rider.riderTime;
      record = r;
    }
  }
  return record;
}

}  // namespace korbalin
