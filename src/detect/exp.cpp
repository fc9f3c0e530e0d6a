#include "detect/exp.h"

#include <cmath>
#include <cstdint>

namespace vantry {

namespace {

// A double-double: hi + lo with |lo| at most half an ulp of hi.
struct dd {
  double hi, lo;
};

// the exact sum of two doubles as a double-double
dd two_sum(double a, double b) {
  double s = a + b;
  double bb = s - a;
  double e = (a - (s - bb)) + (b - bb);
  return {s, e};
}

dd quick_two_sum(double a, double b) {  // |a| >= |b|
  double s = a + b;
  return {s, b - (s - a)};
}

dd add(dd a, dd b) {
  dd s = two_sum(a.hi, b.hi);
  dd t = two_sum(a.lo, b.lo);
  s.lo += t.hi;
  s = quick_two_sum(s.hi, s.lo);
  s.lo += t.lo;
  return quick_two_sum(s.hi, s.lo);
}

dd mul(dd a, dd b) {
  double p = a.hi * b.hi;
  double e = std::fma(a.hi, b.hi, -p);  // the exact error of the product, by the fused operation
  e += a.hi * b.lo + a.lo * b.hi;
  return quick_two_sum(p, e);
}

dd div_small(dd a, double n) {  // n a small integer
  double q1 = a.hi / n;
  dd r = add(a, dd{-q1 * n, -std::fma(q1, n, -q1 * n)});
  double q2 = r.hi / n;
  return quick_two_sum(q1, q2);
}

// ln 2 in three parts; the first two have trailing zeros, so that k times
// them is exact for the k of any double's exponent
constexpr double ln2_a = 0x1.62e42fefa38p-1;
constexpr double ln2_b = 0x1.ef35793c76p-45;
constexpr double ln2_c = 0x1.cc01f97b57a07p-86;

}  // namespace

double exp_rounded(double x) {
  if (std::isnan(x)) return x;
  if (x > 709.8) return INFINITY;
  if (x < -745.2) return 0.0;
  // x = k ln2 + r, |r| <= ln2 / 2, r as a double-double
  double k = std::nearbyint(x / 0x1.62e42fefa39efp-1);
  dd r = two_sum(x, -k * ln2_a);
  r = add(r, dd{-k * ln2_b, 0});
  r = add(r, dd{-k * ln2_c, -std::fma(k, ln2_c, -k * ln2_c)});
  // e^r by its Taylor series, Horner's way: 1 + r (1 + r/2 (1 + r/3 (...)))
  dd s{1, 0};
  for (int n = 27; n >= 1; --n) s = add(dd{1, 0}, div_small(mul(s, r), n));
  int e = static_cast<int>(k);
  if (e >= -1021) return std::ldexp(s.hi, e);  // normal: the scaling is exact
  // subnormal: round s * 2^(e + 1074) to a whole number of 2^-1074
  double hi = std::ldexp(s.hi, e + 1074), lo = std::ldexp(s.lo, e + 1074);
  double n = std::floor(hi);
  double frac = (hi - n) + lo;  // hi - n is exact; lo moves it a little either way
  bool odd = std::fmod(n, 2.0) != 0;
  if (frac > 0.5 || (frac == 0.5 && odd))
    n += 1;
  else if (frac < -0.5 || (frac == -0.5 && odd))
    n -= 1;
  return std::ldexp(n, -1074);
}

}  // namespace vantry
