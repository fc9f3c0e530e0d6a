// What a station-quality report reads off each record: where the
// satellite stood, the code multipath of its arc, its track on the sky.
#pragma once

#include "main/filter.h"
#include "model.h"

namespace report {

constexpr double new_pass_gap = 600;  // s: a time gap this long is a new pass, not missed epochs

// The elevation band (of ten degrees) of an elevation.
int band_of(double el);
// The systems whose broadcast orbits are read (GPS, Galileo, QZSS, BeiDou).
bool geometry_system(char sys);
// The day origin as seconds since the GPS epoch.
double origin_gps(const run& r);
// The frequencies of a record's signal code (G12, E15), false when its
// band digits name no pair.
bool code_freqs(const char code[3], double& f1, double& f2);

// A record's code multipath into its row's arc (false when it is not
// counted: not finite, or the epoch again); counted about its moving
// average once the epochs after it have come (input_lead: how far, s, the
// input is read ahead of the log). The arc closed: every epoch counted.
bool take_multipath(row& w, const vantry::obs_record& rec, double t, int band, long tag, double f1, double f2,
                    long input_lead);
void close_mp_arc(row& w);
// The quarter hour of a row's time bins that holds a time (s since the day
// origin), made when it is not there yet.
snr_bin& time_bin(row& w, double t);
// A slip vantry found ends the multipath arc at its epoch t: the epochs
// from t on begin the next.
void split_mp_arc(row& w, double t);
// The elevation band of a row's satellite at a time (tobs) and whether it
// stands above the mask; false without a position or an ephemeris.
bool sky_class(run& r, row& w, double tobs, int& band, bool& above);

// A point of a satellite's track on the sky, when it moved far enough.
void take_track(row& w, double t, double az, double el, bool starts);

}  // namespace report
