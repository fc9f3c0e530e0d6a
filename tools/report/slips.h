// The size of a slip in whole cycles at each confirmed jump: from the
// records around it (each satellite's last epochs are kept), else from the
// jump line itself.
#pragma once

#include "main/filter.h"
#include "model.h"

namespace report {

// A record's geometry-free phase and wide lane into its row's ring.
void take_history(row& w, const vantry::obs_record& rec, long t, double f1, double f2, int band);
// The epoch vantry dropped as an outlier: no level of the slips after it.
void mark_outlier(row& w, double t);
// A slip found: the records before it are moved by its changes for the next.
void note_slip(row& w, const slip_size& s, const std::pair<double, double>& freqs);
// The slip of a confirmed jump, into e.slip.
void estimate_slip(run& r, event& e);

// Whole cycles (N1, N2) for a change of the geometry-free phase gf (m) and
// of the wide lane wl (cycles), each weighed by its noise.
slip_size integer_slip(double gf, double wl, double f1, double f2, double sigma_gf, double sigma_wl);

}  // namespace report
