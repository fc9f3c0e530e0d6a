/*
 * Writes events as CSV or as JSON lines. event_values turns an event into pairs of a name and a
 * finished text, and both writers take that same list: the JSON writer prints the pairs in their
 * order, while the CSV writer puts each into the column of its name and leaves the others empty.
 * The texts are therefore already valid JSON values, quotes included, except for the three
 * non-finite words, which the JSON writer quotes itself. The header and the lines agree because
 * both follow value_names.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>

#include "outputs.h"
#include "utf8.h"

namespace report {

namespace {

// Seventeen significant digits bring back the same double when read again. The non-finite words
// must match those that write_json_line looks for, or they would land in the JSON without quotes.
std::string real(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  // The longest text has a sign, 17 digits, a point and a four or five character exponent, well
  // within 40; to_chars adds no terminating zero, so the string is built from its end pointer.
  char b[40];  // as printf's %.17g
  return std::string(b, std::to_chars(b, b + sizeof b, v, std::chars_format::general, 17).ptr);
}

// every value name a line kind can carry, in the order of the CSV columns
const char* const value_names[] = {"dt",
                                   "xi_change",
                                   "dmax_gf",
                                   "nobs",
                                   "iarc",
                                   "iarc_in",
                                   "gap",
                                   "residual",
                                   "dmax_xi",
                                   "x1_times_x1",
                                   "xi_predicted",
                                   "mw_minus_xw",
                                   "mw_minus_xw_50",
                                   "fac_sw",
                                   "sw",
                                   "s_wide",
                                   "xi",
                                   "ipend",
                                   "info_f",
                                   "info_i",
                                   "t0_1",
                                   "t0_2",
                                   "t0_3",
                                   "t0_4",
                                   "t0_5",
                                   "slip_tobs",
                                   "slip_n1",
                                   "slip_n2",
                                   "slip_residual",
                                   "slip_wl_residual",
                                   "slip_uncertain",
                                   "azimuth",
                                   "elevation"};

// A field with a comma, quote or line break is put in quotes and its own quotes are doubled: a"b
// becomes "a""b".
std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

// A JSON string; a byte that is not part of a UTF-8 character is written
// as the character of its value (\u00XX), so every line stays valid JSON.
std::string json_string(const std::string& s) {
  std::string q = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = utf8_length(s, i);
    if (c < 0x20 || n == 0) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      q += b;
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') q += '\\';
    q.append(s, i, n);
    i += n;
  }
  return q + "\"";
}

namespace {

std::string system_of(const event& e) { return e.sys == '?' ? "" : std::string(1, e.sys); }

}  // namespace

// Each name used here must also stand in value_names, because write_csv_line looks its column up
// with at(), which throws for an unknown name.
event_value_list event_values(const event& e) {
  const log_line& l = e.line;
  std::vector<std::pair<std::string, std::string>> v;
  auto angles = [&] {
    // An elevation below -90 marks an event without angles; both values are then left out.
    if (e.el < -90) return;
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", e.az);
    v.emplace_back("azimuth", b);
    std::snprintf(b, sizeof b, "%.2f", e.el);
    v.emplace_back("elevation", b);
  };
  if (l.kind == line_kind::arc_break) {
    v = {{"dt", real(l.dt)},
         {"xi_change", real(l.dxi)},
         {"dmax_gf", real(l.dmax_gf)},
         {"nobs", std::to_string(l.nobs)},
         {"iarc", std::to_string(l.iarc)},
         {"iarc_in", std::to_string(l.iarc_in)}};
    // The quotes belong to the value: it goes into JSON as a string and into CSV as a quoted
    // field, unchanged in both.
    if (e.cause == cause_gap) v.emplace_back("gap", e.new_pass ? "\"new pass\"" : "\"missed epochs\"");
    angles();
    return v;
  }
  v = {{"residual", real(l.resid)},
       {"xi_change", real(l.dxion)},
       {"dmax_xi", real(l.dmax_xi)},
       {"x1_times_x1", real(l.x1_times_x1)},
       {"xi_predicted", real(l.xi_pred)},
       {"mw_minus_xw", real(l.dmw)},
       {"mw_minus_xw_50", real(l.dmw_50)},
       {"fac_sw", real(l.fac_sw)},
       {"sw", real(l.sw)},
       {"s_wide", real(l.s_wide)},
       {"xi", real(l.xi)},
       {"ipend", std::to_string(l.ipend)},
       {"info_f", std::to_string(l.info_f)},
       {"info_i", std::to_string(l.info_i)}};
  for (int s = 0; s < 5; ++s) v.emplace_back("t0_" + std::to_string(s + 1), std::to_string(l.t0[s]));
  // Without a known slip these names are missing from the JSON line and their CSV cells stay
  // empty.
  if (e.slip.known) {
    v.emplace_back("slip_tobs", real(e.slip.at));
    v.emplace_back("slip_n1", std::to_string(e.slip.n1));
    v.emplace_back("slip_n2", std::to_string(e.slip.n2));
    v.emplace_back("slip_residual", real(e.slip.gf_residual));
    v.emplace_back("slip_wl_residual", real(e.slip.wl_residual));
    v.emplace_back("slip_uncertain", e.slip.uncertain ? "true" : "false");
  }
  angles();
  return v;
}

// Seven fixed columns, the values, then the attribution: write_csv_line must keep this order.
void write_csv_header(FILE* f) {
  std::fprintf(f, "time,tobs,station,system,satellite,kind,cause");
  for (const char* n : value_names) std::fprintf(f, ",%s", n);
  std::fprintf(f, ",attribution\n");
}

void write_csv_line(const run& r, const event& e, const event_value_list& values, FILE* f) {
  std::fprintf(f, "%s,%s,%s,%s,%d,%s,%s", iso_time(r, e.line.tobs).c_str(), real(e.line.tobs).c_str(),
               csv_field(e.sta).c_str(), system_of(e).c_str(), e.line.prn, kind_name(e.line.kind),
               csv_field(e.line.kind == line_kind::arc_break ? cause_name(e.cause) : "").c_str());
  // each value into its column (the columns by name, looked up once)
  static const std::map<std::string, size_t> column = [] {
    std::map<std::string, size_t> m;
    for (size_t i = 0; i < std::size(value_names); ++i) m[value_names[i]] = i;
    return m;
  }();
  std::string cells[std::size(value_names)];
  // Cells are written without csv_field, since a value is a number, true, false or an already
  // quoted word. A new value with a comma in it would need its own quotes.
  for (auto& [name, value] : values) cells[column.at(name)] = value;
  for (const std::string& c : cells) {
    std::fputc(',', f);
    std::fputs(c.c_str(), f);
  }
  std::fprintf(f, ",%s\n", csv_field(how_text(e)).c_str());
}

// A time, station or system that is not known becomes null, not an empty string, so a reader can
// tell it from a real value.
void write_json_line(const run& r, const event& e, const event_value_list& values, FILE* f) {
  std::string t = iso_time(r, e.line.tobs);
  std::fprintf(f, "{\"time\":%s,\"tobs\":%s,\"station\":%s,\"system\":%s,\"satellite\":%d,\"kind\":\"%s\"",
               t.empty() ? "null" : json_string(t).c_str(), real(e.line.tobs).c_str(),
               e.sta.empty() ? "null" : json_string(e.sta).c_str(),
               e.sys == '?' ? "null" : json_string(system_of(e)).c_str(), e.line.prn, kind_name(e.line.kind));
  if (e.line.kind == line_kind::arc_break) std::fprintf(f, ",\"cause\":%s", json_string(cause_name(e.cause)).c_str());
  for (auto& [name, value] : values) {
    // JSON has no number for these three, so they go out as strings; a reader must expect either
    // type under such a name.
    bool word = value == "NaN" || value == "Infinity" || value == "-Infinity";
    std::fprintf(f, ",\"%s\":%s", name.c_str(), word ? json_string(value).c_str() : value.c_str());
  }
  std::fprintf(f, ",\"attribution\":%s}\n", json_string(how_text(e)).c_str());
}

}  // namespace report
