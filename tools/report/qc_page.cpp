// A station's quality control on the page, in the words of the field.
#include <cstdio>
#include <string>
#include <vector>

#include "outputs.h"

namespace report {

namespace {

// Writes a station name's quality control as HTML straight into a page that the caller has open.
// qc_html picks the systems of exactly this name, its header and its single point, and writes
// nothing when all three are absent. header_rows fills the first table from the header, the single
// point adds its rows to the same table, and a second table with a legend follows when there are
// systems. Values from the run's texts pass through html_text, while labels and format strings are
// markup already.
void header_rows(FILE* f, const obs_header& h) {
  // The label is printed as it stands, so it must hold no markup characters of its own; the value
  // is escaped, and an empty one reads "not given".
  auto tr = [&](const char* what, const std::string& value) {
    std::fprintf(f, "<tr><th>%s</th><td>%s</td></tr>\n", what, html_text(value.empty() ? "not given" : value).c_str());
  };
  tr("observation file", h.path);
  // Marker ABCD with number 12345 reads "ABCD (12345)"; without a number the brackets go too.
  tr("marker", h.marker + (h.marker_number.empty() ? "" : " (" + h.marker_number + ")"));
  tr("receiver", h.receiver_type + (h.receiver_number.empty() ? "" : ", serial " + h.receiver_number) +
                     (h.receiver_version.empty() ? "" : ", firmware " + h.receiver_version));
  tr("antenna and radome",
     h.antenna_type + " " + h.radome + (h.antenna_number.empty() ? "" : ", serial " + h.antenna_number));
  if (h.have_delta) {
    char b[128];
    // The array holds height first, then east and north, which is the order of the words here.
    std::snprintf(b, sizeof b, "height %.4f m, east %.4f m, north %.4f m", h.delta_hen[0], h.delta_hen[1],
                  h.delta_hen[2]);
    tr("antenna offsets", b);
  }
  if (h.have_xyz) {
    char b[128];
    std::snprintf(b, sizeof b, "X %.4f m, Y %.4f m, Z %.4f m", h.xyz[0], h.xyz[1], h.xyz[2]);
    tr("approximate position", b);
  }
  tr("first epoch", h.first_obs);
  tr("last epoch", h.last_obs);
  // An uncounted or empty file gets no duration row at all, unlike the interval below, whose row
  // stays and says "not given".
  if (h.counted && h.epochs > 0) {
    char b[96];
    std::snprintf(b, sizeof b, "%.2f h, %ld epochs", (h.last_t - h.first_t) / 3600, h.epochs);
    tr("duration", b);
  }
  tr("interval", h.interval > 0 ? figure(h.interval, 3, true) + " s" : "");
}

}  // namespace

void qc_html(FILE* f, const run& r, const std::string& sta) {
  std::vector<qc_system> all = qc_systems(r);
  // Pointers into all, which therefore must outlive this list and must not grow or be reordered
  // after it is filled.
  std::vector<const qc_system*> mine;
  for (const qc_system& x : all)
    if (x.sta == sta) mine.push_back(&x);
  const obs_header* h = header_of(r, sta);
  auto sp = r.spp.find(sta);
  // Leaves before the heading is written, so a name without any figures gets no empty section.
  if (mine.empty() && !h && sp == r.spp.end()) return;
  std::fprintf(f, "<h3>Quality control</h3>\n<table class=\"qc-header\">\n");
  if (h) header_rows(f, *h);
  if (sp != r.spp.end()) {
    spp_summary m = summary_of(sp->second);
    // Room for the long sentence below; snprintf would cut a longer one short rather than overrun
    // the buffer.
    char b[600];
    // The means, offsets and scatter have a meaning just when a solution is known; otherwise the
    // count of failed epochs is the count of those tried.
    if (m.known)
      std::snprintf(b, sizeof b,
                    "%ld epochs (%ld not solved), %.1f satellites on average; mean X %.3f m, Y %.3f m, Z %.3f m; "
                    "%s east %.3f m, north %.3f m, up %.3f m (%.3f m); scatter (standard deviation) east %.3f m, "
                    "north %.3f m, up %.3f m",
                    m.epochs, m.failed, m.mean_sats, m.xyz[0], m.xyz[1], m.xyz[2],
                    m.ref_given ? "less the header's position:" : "from the first epoch's:", m.enu[0], m.enu[1],
                    m.enu[2], m.offset_3d, m.sd[0], m.sd[1], m.sd[2]);
    else
      std::snprintf(b, sizeof b, "no epoch solved (%ld tried)", m.failed);
    // The degree sign is an entity in the format string and not in b, as html_text would escape
    // its ampersand and show it literally.
    std::fprintf(f,
                 "<tr><th>single point of the day (GPS, ionosphere-free codes, broadcast orbits and clocks, "
                 "Saastamoinen troposphere, %g&#176; mask)</th><td>%s</td></tr>\n",
                 r.geo.mask, html_text(b).c_str());
    // Jumps are held in seconds and shown in milliseconds; six decimals keep a small one visible,
    // 2 microseconds as 0.002000 ms.
    if (m.clock_jumps == 0)
      std::fprintf(f, "<tr><th>receiver clock jumps</th><td>none (of more than 1 microsecond)</td></tr>\n");
    else
      std::fprintf(f, "<tr><th>receiver clock jumps</th><td>%ld, the largest %.6f ms</td></tr>\n", m.clock_jumps,
                   m.largest_jump * 1e3);
  }
  std::fprintf(f, "</table>\n");
  // The header table is closed by now, so a station with a header or single point but no systems
  // still leaves complete markup.
  if (mine.empty()) return;
  // Fourteen headings, which the row format below has to match in number and order. The text is a
  // printf format, hence the doubled percent sign, and its arguments are the window length
  // followed by the signal unit twice, once per SNR column.
  std::fprintf(f,
               "<table class=\"qc\"><tr><th>system</th><th title=\"satellite-epochs the ephemerides expect above "
               "the mask\">possible</th><th title=\"in the observation file, with any observation\">there</th>"
               "<th title=\"with a phase and a code on both frequencies\">complete</th><th>compl%%</th>"
               "<th title=\"withheld by the screening\">deleted</th><th title=\"records above the mask per cycle "
               "slip\">obs/slip</th><th title=\"shown by the geometry-free phase\">slips: ionosphere</th>"
               "<th title=\"shown by the Melbourne-Wubbena wide lane\">wide lane</th><th title=\"the receiver's "
               "loss of lock\">loss of lock</th><th title=\"about a moving average of %d epochs\">MP1 (m)</th>"
               "<th>MP2 (m)</th><th>SNR1 (%s)</th><th>SNR2 (%s)</th></tr>\n",
               row::ma_len, html_text(snr_unit(r)).c_str(), html_text(snr_unit(r)).c_str());
  // Unknown figures show as "-", the default of figure and count_text, where the JSON has null.
  // slips_other has no column here; the JSON gives it as persistent_step.
  for (const qc_system* x : mine)
    std::fprintf(f,
                 "<tr><td>%c</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%ld</td>"
                 "<td>%ld</td><td>%ld</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>\n",
                 x->sys, count_text(x->possible).c_str(), count_text(x->there).c_str(), count_text(x->complete).c_str(),
                 figure(x->compl_pct, 1, x->compl_pct >= 0).c_str(), count_text(x->deleted).c_str(),
                 figure(x->obs_per_slip, 0, x->obs_per_slip >= 0).c_str(), x->slips_iono, x->slips_mw, x->slips_lock,
                 figure(x->mp1, 3, x->mp1 >= 0).c_str(), figure(x->mp2, 3, x->mp2 >= 0).c_str(),
                 figure(x->snr1, 1, x->snr1 >= 0).c_str(), figure(x->snr2, 1, x->snr2 >= 0).c_str());
  std::fprintf(f, "</table>\n");
  // Repeats in plain text what the headings' titles say, and takes the mask and window length from
  // the same values, so that the two agree when either changes.
  std::fprintf(f,
               "<p class=\"legend\">Above the %g&#176; elevation mask. possible: the satellite-epochs the "
               "ephemerides expect; there: those the observation file holds; complete: with a phase and a code on "
               "both frequencies; compl%%: complete of possible; deleted: withheld by the screening; obs/slip: "
               "records per cycle slip; cycle slips by what showed them. MP1, MP2: code multipath RMS about a "
               "moving average of %d epochs of each arc. SNR1, SNR2: the mean signal strength of each frequency.</p>\n",
               r.geo.mask, row::ma_len);
}

}  // namespace report
