// e^x correctly rounded, from the IEEE operations alone: the residual limit
// of the run depends on it, and the C library's exp, which is not
// correctly rounded everywhere and takes other code paths on other
// processors, could give another last bit on another machine.
#pragma once

namespace vantry {

// e^x rounded to the nearest double (ties to even), subnormals included.
// Used once per run: it is careful rather than fast.
double exp_rounded(double x);

}  // namespace vantry
