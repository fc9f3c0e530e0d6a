// vantry-sim: simulated dual-frequency observation records for vantry, with
// cycle slips, outliers, gaps and other events injected at chosen rates.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "physics.h"
#include "sim_options.h"

namespace sim {

namespace {

constexpr const double (&band_freq)[9] = vantry::band_table;  // Hz by band digit
constexpr double el_mask = 5 * pi / 180;                      // rad: below it no record is written
constexpr double gps_period = 43082;                          // s: half a sidereal day
constexpr double gal_period = 50680;                          // s: 14 h 05 min
constexpr double gps_altitude = 20200e3;                      // m
constexpr double gal_altitude = 23222e3;                      // m

struct link_sim {
  pass_geometry geo;
  bool up = false;
  int64_t n1 = 0, n2 = 0;  // cycles: ambiguities of the current arc
  int tag = 0;             // upstream arc tag
  int quiet = 0;           // epochs since the arc started or the last event
  int gap_left = 0;        // epochs still to leave out
};

struct signal {
  char code[4];
  int prn;
  double f1, f2;
};

struct out_buffer {
  static constexpr size_t cap = 1 << 20;
  char buf[cap];
  size_t n = 0;
  bool flush() {
    size_t off = 0;
    while (off < n) {
      ssize_t w = ::write(1, buf + off, n - off);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    n = 0;
    return true;
  }
};

char* put_int(char* p, int64_t v) { return std::to_chars(p, p + 24, v).ptr; }
char* put_real(char* p, double v) { return std::to_chars(p, p + 48, v, std::chars_format::fixed, 4).ptr; }

struct record {
  int idoy, isod;
  const char* sta;
  const signal* sig;
  double l1, l2, p1, p2;
  int tag, cnr1, cnr2;  // the signals' carrier-to-noise density, dB-Hz
  int64_t epoch;
};

void format(out_buffer& o, const options& opt, const record& r) {
  char* p = o.buf + o.n;
  p = put_int(p, opt.year);
  *p++ = ' ';
  p = put_int(p, r.idoy);
  *p++ = ' ';
  p = put_int(p, r.isod);
  *p++ = ' ';
  std::memcpy(p, r.sta, 4);
  p += 4;
  while (p[-1] == ' ') --p;  // a short name ends at its last character
  *p++ = ' ';
  std::memcpy(p, r.sig->code, 3);
  p += 3;
  *p++ = ' ';
  p = put_int(p, r.sig->prn);
  for (double v : {r.l1, r.l2, r.p1, r.p2}) {
    *p++ = ' ';
    p = put_real(p, v);
  }
  *p++ = ' ';
  p = put_int(p, r.tag);
  *p++ = ' ';
  p = put_int(p, r.cnr1);
  *p++ = ' ';
  p = put_int(p, r.cnr2);
  *p++ = ' ';
  p = put_int(p, r.epoch % 100000000);
  std::memcpy(p, " 0\n", 3);
  p += 3;
  o.n = static_cast<size_t>(p - o.buf);
}

struct truth_file {
  FILE* f = nullptr;
  void event(const record& r, const char* kind, double a = 0, double b = 0) {
    if (!f) return;
    std::fprintf(f, "%d %d %.4s %d %s %.4f %.4f\n", r.isod, r.idoy, r.sta, r.sig->prn, kind, a, b);
  }
};

// Small slips are the hard ones; large ones are what a receiver losing lock
// usually leaves.
void draw_slip(rng& g, int64_t& d1, int64_t& d2) {
  static const int small[][2] = {{1, 1}, {1, 0}, {0, 1}, {-1, -1}, {2, 2}, {-1, 0}, {0, -1}, {5, 4}};
  if (g.uniform() < 0.7) {
    int k = static_cast<int>(g.range(0, 7));
    d1 = small[k][0];
    d2 = small[k][1];
  } else {
    d1 = g.range(-1000, 1000);
    d2 = g.range(-1000, 1000);
    if (d1 == 0 && d2 == 0) d1 = 17;
  }
}

// The simulated network: its signals (satellites 1 to 40 shared out among
// the systems), each station's receiver clock, and a link per station and
// signal with its satellite's pass geometry.
struct network {
  std::vector<signal> sigs;
  std::vector<link_sim> links;  // station-major
  std::vector<double> clock0, clock_drift;
};

void make_network(const options& opt, rng& g, network& net) {
  const int nsys = static_cast<int>(opt.systems.size());
  const int per_sys = vantry::max_prn / nsys;
  for (int j = 0; j < nsys; ++j) {
    const std::string& c = opt.systems[j];
    for (int k = 1; k <= per_sys; ++k) {
      signal s;
      std::memcpy(s.code, c.c_str(), 4);
      s.prn = j * per_sys + k;
      s.f1 = band_freq[c[1] - '0'];
      s.f2 = band_freq[c[2] - '0'];
      net.sigs.push_back(s);
    }
  }
  const size_t nsta = opt.stations.size();
  net.links.resize(nsta * net.sigs.size());
  net.clock0.resize(nsta);
  net.clock_drift.resize(nsta);
  for (size_t s = 0; s < nsta; ++s) {
    net.clock0[s] = g.uniform() * 2e5 - 1e5;       // m
    net.clock_drift[s] = g.uniform() * 0.2 - 0.1;  // m/s
    for (size_t k = 0; k < net.sigs.size(); ++k) {
      link_sim& l = net.links[s * net.sigs.size() + k];
      bool galileo = net.sigs[k].code[0] == 'E';
      l.geo.period = galileo ? gal_period : gps_period;
      double sat_phase = g.uniform() * l.geo.period;  // nearby stations see similar passes
      l.geo.phase = sat_phase + static_cast<double>(s) * 300.0;
      l.geo.elmax = (20 + 68 * g.uniform()) * pi / 180;
      l.geo.altitude = galileo ? gal_altitude : gps_altitude;
      l.geo.iono_phase = 2 * pi * g.uniform();
    }
  }
}

// What is planted in a link's epoch.
struct planted {
  double phase_out = 0, code_out = 0, code_bad = 0;  // m
  bool repeat = false;
};

// Draw whether the link's epoch gets an event (at most one, and only after
// --spacing quiet epochs), plant it and note it in the truth; false when a
// gap begins here (the epoch is not written).
bool plant_event(const options& opt, rng& g, link_sim& l, const record& rec, truth_file& truth, double rate,
                 planted& p) {
  if (l.quiet >= opt.spacing && rate > 0) {
    double u = g.uniform();
    if (u < rate) {
      l.quiet = 0;
      double c = opt.rates.slip;
      if (u < c) {
        int64_t d1, d2;
        if (opt.slip1 != 0 || opt.slip2 != 0) {
          d1 = opt.slip1;
          d2 = opt.slip2;
        } else {
          draw_slip(g, d1, d2);
        }
        l.n1 += d1;
        l.n2 += d2;
        truth.event(rec, "slip", static_cast<double>(d1), static_cast<double>(d2));
      } else if (u < (c += opt.rates.outlier)) {
        if (g.uniform() < 0.5) {
          p.phase_out = (0.2 + 0.7 * g.uniform()) * (g.uniform() < 0.5 ? -1 : 1);
          truth.event(rec, "outlier-phase", p.phase_out);
        } else {
          p.code_out = (5 + 45 * g.uniform()) * (g.uniform() < 0.5 ? -1 : 1);
          truth.event(rec, "outlier-code", p.code_out);
        }
      } else if (u < (c += opt.rates.gap)) {
        l.gap_left = static_cast<int>(g.range(2, 20)) - 1;
        truth.event(rec, "gap", l.gap_left + 1);
        return false;
      } else if (u < (c += opt.rates.tag)) {
        ++l.tag;
        truth.event(rec, "tag", l.tag);
      } else if (u < c + opt.rates.repeat) {
        p.repeat = true;
        truth.event(rec, "repeat");
      } else {
        p.code_bad = 1500;
        truth.event(rec, "badcode", p.code_bad);
      }
    }
  }
  ++l.quiet;
  return true;
}

// The link's observations at time t (s) and elevation el: range, receiver
// clock, troposphere, ionosphere of the opposite sign on phase and code,
// the ambiguities, noise growing towards the horizon, and what was planted.
void observe(const options& opt, rng& g, const link_sim& l, const signal& sg, double t, double el, double clock,
             const planted& p, record& rec) {
  double lam1 = c_light / sg.f1, lam2 = c_light / sg.f2;
  double rho = geometric_range(el, l.geo.altitude) + clock + troposphere(el);
  double i1 = iono_first(t, el, l.geo.iono_phase, opt.iono_activity);
  double i2 = (sg.f1 / sg.f2) * (sg.f1 / sg.f2) * i1;
  double low = 1 - std::sin(el);
  double sp = opt.code_noise * (1 + 1.5 * low), sl = 0.002 + 0.001 * low;  // m: code and phase noise
  rec.l1 = rho - i1 + static_cast<double>(l.n1) * lam1 + sl * g.gauss() + p.phase_out;
  rec.l2 = rho - i2 + static_cast<double>(l.n2) * lam2 + sl * g.gauss();
  rec.p1 = rho + i1 + sp * g.gauss() + p.code_out;
  rec.p2 = rho + i2 + sp * g.gauss() + p.code_bad;
  rec.tag = l.tag;
  // the strength a receiver reports: weakest at the horizon, through
  // more air and the antenna's low gain; the second signal a little weaker
  rec.cnr1 = static_cast<int>(std::lround(32 + 18 * std::sin(el)));
  rec.cnr2 = rec.cnr1 - 4;
}

}  // namespace

int run(const options& opt) {
  rng g(opt.seed);
  network net;
  make_network(opt, g, net);
  const size_t nsta = opt.stations.size(), nsig = net.sigs.size();

  truth_file truth;
  if (!opt.truth.empty()) {
    truth.f = std::fopen(opt.truth.c_str(), "w");
    if (!truth.f) {
      std::perror(opt.truth.c_str());
      return 2;
    }
    std::fprintf(truth.f, "# isod idoy station prn kind values\n");
  }

  static out_buffer out;
  int64_t written = 0;
  const double rate =
      opt.rates.slip + opt.rates.outlier + opt.rates.gap + opt.rates.tag + opt.rates.repeat + opt.rates.badcode;
  for (int64_t e = 0; e < opt.epochs; ++e) {
    int64_t tabs = opt.start_sod + e * opt.interval;  // s since 0 h of day doy
    double t = static_cast<double>(tabs);
    record rec;
    rec.idoy = opt.doy + static_cast<int>(tabs / 86400);
    rec.isod = static_cast<int>(tabs % 86400);
    rec.epoch = e;
    for (size_t s = 0; s < nsta; ++s) {
      rec.sta = opt.stations[s].c_str();
      double clock = net.clock0[s] + net.clock_drift[s] * t;
      for (size_t k = 0; k < nsig; ++k) {
        link_sim& l = net.links[s * nsig + k];
        const signal& sg = net.sigs[k];
        rec.sig = &sg;
        double el = elevation(l.geo, t);
        if (el < el_mask) {
          l.up = false;
          continue;
        }
        if (!l.up) {  // a new pass: a new arc with new ambiguities
          l.up = true;
          l.n1 = g.range(-1000000, 1000000);
          l.n2 = g.range(-1000000, 1000000);
          l.quiet = 0;
          l.gap_left = 0;
          truth.event(rec, "rise");
        }
        if (l.gap_left > 0) {
          --l.gap_left;
          continue;
        }
        planted p;
        if (!plant_event(opt, g, l, rec, truth, rate, p)) continue;
        observe(opt, g, l, sg, t, el, clock, p, rec);
        for (int w = p.repeat ? 2 : 1; w > 0; --w) {
          if (out.n + 256 > out_buffer::cap && !out.flush()) return 1;
          format(out, opt, rec);
          if (++written == opt.records) {
            out.flush();
            if (truth.f) std::fclose(truth.f);
            return 0;
          }
        }
      }
    }
  }
  if (!out.flush()) return 1;
  if (truth.f && std::fclose(truth.f) != 0) return 1;
  return 0;
}

}  // namespace sim

int main(int argc, char** argv) {
  sim::options opt;
  int status = 0;
  if (!sim::parse_options(argc, argv, opt, status)) return status;
  return sim::run(opt);
}
