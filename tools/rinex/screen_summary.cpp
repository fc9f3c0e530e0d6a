/*
 * Puts the result of a screening into words twice: as comment lines for the new file's header and
 * as one message on standard error. Both choose their wording by how the verdicts were had: from
 * the filter in the process, from vantry's output with its log, or from the output alone. They
 * only read the pass, and the message needs every epoch written first, because the counts of flags
 * and removals grow during writing.
 */
#include <cmath>
#include <cstdio>

#include "screen_pass.h"

namespace rinex::screening {

// Each string becomes one header comment. RINEX leaves 60 columns before a header line's label, so
// a longer sentence is broken over several strings.
std::vector<std::string> comments(const screen_pass& p) {
  const screen_options& o = p.o;
  std::vector<std::string> c;
  std::string who = std::string("vantry-rinex ") + VANTRY_VERSION;
  if (!o.one_pass && !p.files.with_log) {
    c.push_back(who + " --screened: vantry's");
    c.emplace_back("verdicts applied; LLI bit 0 where an arc of vantry begins");
    c.emplace_back(o.drop_satellite ? "satellites of records not accepted taken out"
                                    : "phases and codes of records not accepted taken out");
  } else {
    char b[64];
    // An interval of 30.0 gives "persistent rule, interval 30 s". %g keeps six significant digits,
    // so the text fits b whatever the value.
    std::snprintf(b, sizeof b, "%s, interval %g s",
                  o.confirm == vantry::confirm_rule::persistent ? "persistent rule" : "specified rule", p.interval);
    c.push_back(who + (o.one_pass ? " --screen: vantry's" : " --screened with vantry's log:"));
    // Rule and interval are named only when the filter ran here; with a log they belong to a run
    // elsewhere, and p.interval is merely worked out from this file.
    c.push_back(o.one_pass ? std::string("verdicts applied (") + b + ")" : std::string("its verdicts applied"));
    c.emplace_back("phase outliers lose their phases, codes failing the code");
    c.emplace_back("check or far off the wide lane their codes; LLI bit 0");
    c.emplace_back("where phases may have slipped (a confirmed jump, a time");
    c.emplace_back("gap, a new signal); arcs' first epochs pass unless their");
    c.emplace_back("wide lane leaves the arc's mean (a slip, or an outlier)");
    if (o.drop_satellite) c.emplace_back("satellites with anything taken out taken out whole");
  }
  if (o.levelled) c.emplace_back("screened phases: vantry's levelled phases in cycles");
  return c;
}

void say_screened(const screen_pass& p, long unmatched) {
  const written_counts& w = *p.w;
  const screen_counts& n = p.n;
  if (!p.o.one_pass && !p.files.with_log) {
    // Accepted and the three taken-out counts add up to the records screened, as take_verdict()
    // puts each record into exactly one: 100 records may be 90 accepted, 3 code checks, 1 repeat
    // and 6 others.
    std::fprintf(stderr,
                 "vantry-rinex: %s screened by %s: %ld epochs and %ld satellite-epochs written (%ld events passed "
                 "on, %ld epochs left with no satellite left out, %ld left out by --decimate); %ld accepted "
                 "satellite-epochs kept, loss-of-lock flags set at %ld where an arc of vantry begins; taken out "
                 "(%s): %ld code checks, %ld repeats, %ld others (warm-up of arcs, epochs held as jumps, "
                 "outliers); %ld accepted records match no record\n",
                 p.file.c_str(), p.o.accepted.c_str(), w.epochs, w.sat_epochs, w.events, w.empty_epochs, w.decimated,
                 n.accepted, n.flagged, p.o.drop_satellite ? "satellites" : "the two phases and codes", n.taken_code,
                 n.taken_repeat, n.taken_other, unmatched);
    return;
  }
  std::string rule = p.o.confirm == vantry::confirm_rule::persistent ? "persistent" : "specified";
  // Rounded to a whole number because std::to_string of the double 30.0 would read 30.000000.
  std::string by = p.o.one_pass
                       ? "the filter (" + rule + " rule, as vantry " + std::to_string(std::lround(p.interval)) + ")"
                       : p.o.accepted + " and " + p.o.log;
  // The watch's count holds epochs settled by a later record, not those given up. When whole
  // satellites are dropped, the phase and code counts stay 0 and only the satellite count grows,
  // since apply() returns before reaching them.
  std::fprintf(stderr,
               "vantry-rinex: %s screened by %s: %ld epochs and %ld satellite-epochs written (%ld events passed on, "
               "%ld epochs left with no satellite, %ld left out by --decimate); of %ld records screened %ld "
               "accepted, %ld in arcs' first epochs, %ld held as jumps (%ld not judged), %ld held by the wide lane's "
               "watch; loss-of-lock flags set at %ld; taken out: phases at %ld, codes at %ld (%ld code checks), "
               "%ld satellites\n",
               p.file.c_str(), by.c_str(), w.epochs, w.sat_epochs, w.events, w.empty_epochs, w.decimated, n.records,
               n.accepted, n.warmup, n.held, n.unsettled, n.watched, n.flagged, n.phases_out, n.codes_out, n.code_check,
               n.sats_out);
}

}  // namespace rinex::screening
