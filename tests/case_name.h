// Test helper: names each case of a parameterised suite after its `name` field.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace korbalin::test {

struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& paramInfo) const {
    return paramInfo.param.name;
  }
};

}  // namespace korbalin::test
