// A small repeatable source of pseudo-random numbers for tests that try many
// generated cases (Marsaglia's xorshift64): the same sequence on every
// machine and standard library, unlike the distributions of <random>.
#pragma once

#include <cstdint>

namespace test_random {

class XorShift {
 public:
  explicit XorShift(std::uint64_t seed = 88172645463325252ull) : state_(seed) {}
  std::uint64_t operator()() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  std::uint64_t state_;
};

}  // namespace test_random
