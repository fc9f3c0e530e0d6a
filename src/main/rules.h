// The filter's rules that the stages around it must agree with: the sizes
// of its tables, the band table, the speed of light, the code check, and the
// layout of the event log's lines.  The filter itself is built on these;
// a converter, the report and the network include them rather than repeat
// a number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace vantry {

constexpr double c_light = 299792458.0;  // m/s: speed of light

// Table sizes: stations of one run, satellite numbers of one system.
constexpr int32_t max_stations = 120;
constexpr int32_t max_prn = 40;                  // satellite numbers 1..40
constexpr int32_t max_freq_slots = 2 * max_prn;  // system E takes slots 41..80

// Whether a satellite number has a place in the link table.
constexpr bool screenable_prn(long iprn) { return iprn >= 1 && iprn <= max_prn; }

// The frequency slot: the satellite number, plus 40 for system "E".
constexpr int32_t frequency_slot(char csys, int32_t iprn) { return csys == 'E' ? iprn + max_prn : iprn; }

// Carrier frequencies by band digit (Hz); digits 3 and 4 carry no frequency.
constexpr double band_table[9] = {0, 1575420000, 1227600000, 0, 0, 1176450000, 1278750000, 1207140000, 1191795000};

// The output line of an accepted record: 109 fixed columns and the line feed.
constexpr size_t out_line_len = 110;

// The code check: a record whose pseudoranges differ by more than 1000 m
// is implausible and is dropped before anything else looks at it.
constexpr double code_diff_max_sq = 1000000.0;  // m^2
inline bool fails_code_check(double p1, double p2) {
  double dpc = p2 - p1;
  return dpc * dpc > code_diff_max_sq;
}

// The Melbourne-Wübbena combination (m): the wide-lane phase less the
// narrow-lane code, free of geometry, clock and ionosphere; a slip steps it
// by whole wide-lane cycles.  Phases and codes in metres, frequencies in Hz.
inline double melbourne_wubbena(double l1, double l2, double p1, double p2, double f1, double f2) {
  double wl = (l1 * f1 - l2 * f2) / (f1 - f2);
  double pn = (p1 * f1 + p2 * f2) / (f1 + f2);
  return wl - pn;
}

// The event log's lines.  Every line is a blank, then its items, each after
// a blank unless it is a text that follows a text: reals in 25 columns,
// integers in 11, texts in their own width.  The writer lays lines out by
// these tables and a reader of the log takes them apart by the same ones.
enum class event_kind { frequency, arc_break, pending, confirmed, not_confirmed };
constexpr int event_kinds = 5;

enum class log_item_type : uint8_t { real, integer, text };

// What an item holds; label for the fixed texts.
enum log_field : uint8_t {
  lf_label,
  lf_tobs,     // s: epoch time
  lf_sta,      // station name, 4 characters
  lf_prn,      // satellite number
  lf_sys,      // system letter (frequency line)
  lf_isat,     // frequency slot
  lf_f1,       // Hz
  lf_f2,       // Hz
  lf_dt,       // s: time since the link's last epoch (break line)
  lf_nobs,     // epochs of the arc when it broke, after the restart
  lf_dxi,      // m: geometry-free step that the break saw
  lf_dmax_gf,  // m: its limit
  lf_iarc,     // the link's upstream tag after the break
  lf_iarc_in,  // the record's upstream tag
  lf_resid,    // m: prediction residual (jump lines)
  lf_dxion,    // m: geometry-free change from the epoch before
  lf_dmax_xi,  // m: residual limit
  lf_x1,       // m: constant term of the fit, times its factor
  lf_pred,     // m: predicted geometry-free phase
  lf_dmw,      // m: wide lane against its running mean
  lf_dmw50,    // m: wide lane against its slow average
  lf_fac_sw,   // factor on the wide-lane limits
  lf_sw,       // m^2: wide-lane mean square deviation
  lf_s_wide,   // m: wide-lane limit
  lf_xi,       // m: geometry-free phase of the epoch
  lf_ipend,    // 1 while a jump was pending
  lf_info_f,   // factorisation status
  lf_info_i,   // inversion status
  lf_t0,       // s: epoch times of window slots 1..5, rounded (five fields)
  lf_count = lf_t0 + 5
};

struct log_item {
  log_item_type type;
  uint8_t width;
  uint8_t field;
  const char* label;  // the text of a label item
};

namespace log_layout_detail {
constexpr log_item R(uint8_t f) { return {log_item_type::real, 25, f, nullptr}; }
constexpr log_item I(uint8_t f) { return {log_item_type::integer, 11, f, nullptr}; }
constexpr log_item T(uint8_t f, uint8_t w) { return {log_item_type::text, w, f, nullptr}; }
template <size_t N>
constexpr log_item L(const char (&s)[N]) {
  return {log_item_type::text, static_cast<uint8_t>(N - 1), lf_label, s};
}
}  // namespace log_layout_detail

namespace log_layout_detail {
constexpr log_item frequency_items[] = {L("frecuencias:  "), T(lf_sys, 1), L(" "),   T(lf_sta, 4),
                                        I(lf_prn),           I(lf_isat),   R(lf_f1), R(lf_f2)};
constexpr log_item break_items[] = {R(lf_tobs), T(lf_sta, 4), I(lf_prn),     L("* "),    R(lf_dt),
                                    I(lf_nobs), R(lf_dxi),    R(lf_dmax_gf), I(lf_iarc), I(lf_iarc_in)};
// the three jump lines share one layout; each leaves out or adds some items
#define VANTRY_JUMP_TAIL                                                                                           \
  R(lf_dmw), R(lf_dmw50), L(" sw= "), R(lf_fac_sw), R(lf_sw), L(" s_wide= "), R(lf_s_wide), R(lf_xi), I(lf_ipend), \
      I(lf_info_f), I(lf_info_i), I(lf_t0), I(lf_t0 + 1), I(lf_t0 + 2), I(lf_t0 + 3), I(lf_t0 + 4)
#define VANTRY_JUMP_MIDDLE \
  R(lf_resid), R(lf_dxion), L(" dmax_xi= "), R(lf_dmax_xi), L(" x1_times*x(1)= "), R(lf_x1), R(lf_pred)
constexpr log_item pending_items[] = {R(lf_tobs), I(lf_prn), L("** "), VANTRY_JUMP_MIDDLE, VANTRY_JUMP_TAIL};
constexpr log_item confirmed_items[] = {R(lf_tobs), T(lf_sta, 4),       I(lf_prn), L("** confirmed"),
                                        L("** "),   VANTRY_JUMP_MIDDLE, L(" W "),  VANTRY_JUMP_TAIL};
constexpr log_item not_confirmed_items[] = {R(lf_tobs),           T(lf_sta, 4),       I(lf_prn),
                                            L(" not confirmed "), VANTRY_JUMP_MIDDLE, VANTRY_JUMP_TAIL};
#undef VANTRY_JUMP_TAIL
#undef VANTRY_JUMP_MIDDLE

// the length of a line of these items, its line feed left out
template <size_t N>
constexpr size_t length_of(const log_item (&items)[N]) {
  size_t n = 1;  // the leading blank
  bool prev_text = false;
  for (size_t i = 0; i < N; ++i) {
    bool text = items[i].type == log_item_type::text;
    if (i > 0 && !(text && prev_text)) ++n;
    n += items[i].width;
    prev_text = text;
  }
  return n;
}
}  // namespace log_layout_detail

struct log_layout {
  const log_item* items;
  size_t n;       // items
  size_t length;  // columns, without the line feed
};

// The layouts by event_kind.
constexpr log_layout log_layouts[event_kinds] = {
    {log_layout_detail::frequency_items, std::size(log_layout_detail::frequency_items),
     log_layout_detail::length_of(log_layout_detail::frequency_items)},
    {log_layout_detail::break_items, std::size(log_layout_detail::break_items),
     log_layout_detail::length_of(log_layout_detail::break_items)},
    {log_layout_detail::pending_items, std::size(log_layout_detail::pending_items),
     log_layout_detail::length_of(log_layout_detail::pending_items)},
    {log_layout_detail::confirmed_items, std::size(log_layout_detail::confirmed_items),
     log_layout_detail::length_of(log_layout_detail::confirmed_items)},
    {log_layout_detail::not_confirmed_items, std::size(log_layout_detail::not_confirmed_items),
     log_layout_detail::length_of(log_layout_detail::not_confirmed_items)},
};
constexpr size_t log_line_max = 512;  // more than the longest line with its line feed

static_assert(log_layouts[0].length == 97 && log_layouts[1].length == 160 && log_layouts[2].length == 468 &&
                  log_layouts[3].length == 489 && log_layouts[4].length == 485,
              "the event log's line lengths tell its kinds apart");

// One value for every field of a line (only those of the line's kind read).
struct log_values {
  double real[lf_count] = {};
  int32_t integer[lf_count] = {};
  const char* text[lf_count] = {};
};

}  // namespace vantry
