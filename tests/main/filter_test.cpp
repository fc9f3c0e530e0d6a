// The filter as a library: a program that screens in its process gets
// vantry's bytes through its own sinks, and each record's verdict says
// what the lines and the log say of it.
#include "main/filter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/harness.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// what the sinks were given
struct gathered {
  std::string lines, events, warnings;
};

filter_sinks sinks_into(gathered& g) {
  filter_sinks k;
  k.ctx = &g;
  k.line = [](void* c, const char* t, size_t n) {
    static_cast<gathered*>(c)->lines.append(t, n);
    return true;
  };
  k.event = [](void* c, const char* t, size_t n) { static_cast<gathered*>(c)->events.append(t, n); };
  k.warning = [](void* c, const char* t) { static_cast<gathered*>(c)->warnings += std::string(t) + "\n"; };
  return k;
}

std::string simulated_stream() {
  std::string dir = temp_dir();
  run_result sim = run_program(
      VANTRY_SIM_BIN,
      {"--seed", "11", "--stations", "abcd,wtzr", "--epochs", "400", "--slip-rate", "4e-3", "--outlier-rate", "4e-3",
       "--gap-rate", "2e-3", "--tag-rate", "1e-3", "--repeat-rate", "1e-3", "--badcode-rate", "1e-3"},
      "", dir);
  EXPECT_EQ(sim.status, 0) << sim.err;
  return sim.out;
}

// the records of a text, as vantry reads them
std::vector<obs_record> records_of(const std::string& text) {
  std::vector<obs_record> v;
  int fd = memory_fd(text);
  record_source_ptr in = open_records(fd);
  obs_record rec;
  while (next_record(*in, rec) == read_status::record) v.push_back(rec);
  close(fd);
  return v;
}

}  // namespace

// The same stream through vantry and through a filter made in the process,
// under both rules: the lines and the log are the same bytes, and so are
// the warnings of refused records.
TEST(Filter, InProcessGivesVantrysBytes) {
  std::string input = simulated_stream();
  input += "24 100 30 abcd G12 41 1 2 3 4 0 0 0 0 0\n";  // a satellite number no table has
  for (const char* rule : {"specified", "persistent"}) {
    std::string dir = temp_dir();
    run_result r = run_binary({"30"}, input, dir, [rule] { setenv("VANTRY_CONFIRM", rule, 1); });
    ASSERT_EQ(r.status, 0) << r.err;
    gathered g;
    filter_config cfg;
    cfg.interval = 30;
    cfg.confirm = std::string(rule) == "persistent" ? confirm_rule::persistent : confirm_rule::specified;
    filter_ptr f = make_filter(cfg, sinks_into(g));
    for (const obs_record& rec : records_of(input)) ASSERT_NE(screen_record(*f, rec).kind, verdict_kind::stopped);
    EXPECT_TRUE(g.lines == r.out) << rule;
    EXPECT_TRUE(g.events == read_file(dir + "/vantry.log")) << rule;
    EXPECT_EQ("vantry: warning: " + g.warnings, r.err) << rule;
    EXPECT_GT(g.lines.size(), 1000u * out_line_len);
  }
}

// Each record's verdict against the lines and the log: accepted records are
// the lines in order, with their levelled phases and arc number; held,
// confirmed and refuted epochs are the pending, confirmed and not-confirmed
// lines; arc starts by a gap, a step or a tag are the break lines; code
// checks and repeats are counted as the stream planted them.
TEST(Filter, VerdictsSayWhatTheLinesAndTheLogSay) {
  std::string input = simulated_stream();
  gathered g;
  filter_config cfg;
  cfg.interval = 30;
  filter_ptr f = make_filter(cfg, sinks_into(g));
  std::map<verdict_kind, int> kinds;
  int breaks = 0, refuted = 0, first = 0, after_confirmed = 0;
  std::map<std::string, int> expect_cause;  // link -> the cause its next arc must start with
  std::map<std::string, bool> seen;
  std::vector<std::string> lines;
  size_t lines_before = 0;
  for (const obs_record& rec : records_of(input)) {
    verdict v = screen_record(*f, rec);
    ++kinds[v.kind];
    std::string link = std::string(rec.sta, 4) + std::to_string(rec.iprn);
    bool counted = v.kind != verdict_kind::code_check && v.kind != verdict_kind::repeat;
    if (counted && !seen[link]) {
      seen[link] = true;
      EXPECT_TRUE(v.arc_start & arc_first) << link;
    }
    if (counted && expect_cause.count(link)) {
      EXPECT_TRUE(v.arc_start & expect_cause[link]) << link << " at " << rec.isod;
      expect_cause.erase(link);
    }
    if (v.kind == verdict_kind::confirmed) expect_cause[link] = arc_confirmed;
    if (v.restart_after) expect_cause[link] = arc_wide_lane;
    bool wrote = g.lines.size() > lines_before;
    ASSERT_EQ(wrote, v.kind == verdict_kind::accepted);
    if (wrote) {
      std::string line = g.lines.substr(lines_before, out_line_len);
      lines_before = g.lines.size();
      char want[out_line_len];
      std::snprintf(want, sizeof want, "%14.4f%15.4f", v.l1, v.l2);
      EXPECT_EQ(line.substr(26, 29), std::string(want, 29));
      EXPECT_EQ(std::stoi(line.substr(86, 4)), v.arc);
    }
    if (v.arc_start & (arc_gap | arc_step | arc_tag)) ++breaks;
    if (v.arc_start & arc_first) ++first;
    if (v.arc_start & arc_confirmed) ++after_confirmed;
    if (v.refuted_held) ++refuted;
    if (v.kind == verdict_kind::held || v.kind == verdict_kind::confirmed) {
      EXPECT_NE(v.criteria, 0);
    }
  }
  std::map<size_t, int> by_length;
  for (const std::string& l : lines_of(g.events)) ++by_length[l.size()];
  EXPECT_EQ(kinds[verdict_kind::held], by_length[468]);
  EXPECT_EQ(kinds[verdict_kind::confirmed], by_length[489]);
  EXPECT_EQ(refuted, by_length[485]);
  EXPECT_EQ(breaks, by_length[160]);
  EXPECT_EQ(first, static_cast<int>(seen.size())) << "every link starts once as its first observation";
  EXPECT_GT(after_confirmed, 0);
  EXPECT_LE(after_confirmed, kinds[verdict_kind::confirmed]);
  EXPECT_GT(kinds[verdict_kind::code_check], 0);
  EXPECT_GT(kinds[verdict_kind::repeat], 0);
  EXPECT_GT(kinds[verdict_kind::warmup], 0);
  EXPECT_GT(kinds[verdict_kind::confirmed], 0);
  EXPECT_GT(refuted, 0);
}
