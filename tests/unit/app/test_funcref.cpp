#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/funcref.h"

namespace test_funcref {

int Sum(FunctionRef<int(int)> f, int n) {
  int s = 0;
  for (int i = 1; i <= n; ++i) s += f(i);
  return s;
}

void Each(std::vector<double>& values, FunctionRef<void(double&)> visit) {
  for (double& v : values) visit(v);
}

TEST(FunctionRef, CallsTheCallableWithItsStateArgumentsAndResult) {
  int calls = 0;
  const int offset = 10;
  EXPECT_EQ(Sum([&](int i) { ++calls; return i + offset; }, 3), 36);
  EXPECT_EQ(calls, 3);

  // Arguments by reference reach the caller's objects.
  std::vector<double> values{1, 2, 3};
  Each(values, [](double& v) { v *= 2; });
  EXPECT_EQ(values, (std::vector<double>{2, 4, 6}));

  // A const callable and a copied reference call the same object.
  std::string log;
  const auto append = [&log](const std::string& e) { log += e + "|"; };
  const FunctionRef<void(const std::string&)> ref(append);
  const FunctionRef<void(const std::string&)> copy = ref;
  ref("a");
  copy("b");
  EXPECT_EQ(log, "a|b|");
}

}  // namespace test_funcref
