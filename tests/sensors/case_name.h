// Test support for the sensor tests: names each case of a parameterised suite after its `name` field.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace korbalin {

struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
    return param_info.param.name;
  }
};

}  // namespace korbalin
