// Test helper: the speed at which a rider's power balances the forces on a slope, found apart from the riding model.
#pragma once

#include <cmath>

namespace korbalin::test {

// Speed at which a rider's power holds it on a slope, by halving:
// P = v (m g sin + F cos + 0.2 v^2), F the rolling force from rider 1's mass.
inline double balanceSpeed(double mass, double power, double slopeAngle, double rollForce) {
  double low = 0;
  double high = 100;
  for (int i = 0; i < 200; ++i) {
    const double v = (low + high) / 2;
    const double resisting = mass * 9.81 * std::sin(slopeAngle) + rollForce * std::cos(slopeAngle) + 0.2 * v * v;
    (power > v * resisting ? low : high) = v;
  }
  return low;
}

}  // namespace korbalin::test
