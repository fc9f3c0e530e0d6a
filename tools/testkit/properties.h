// The fast paths of the per-record road against their general references,
// on random values and lines: bit for bit, or the same refusal with the
// same message.  The test suite runs them briefly; bench/properties runs
// them over many millions.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "detect/fit.h"
#include "detect/intake.h"
#include "io/logline.h"
#include "io/reader.h"
#include "io/writer.h"
#include "main/filter.h"

namespace vantry::test {

struct property_failure {
  long count = 0;
  std::string first;  // the first case that failed, for the message
  void fail(const std::string& what) {
    if (count++ == 0) first = what;
  }
};

// --- the record reader: one pass against the general reader ------------

namespace detail {

inline std::string pick(std::mt19937_64& g, std::initializer_list<const char*> v) {
  return *(v.begin() + g() % v.size());
}

// a numeric text of some kind: ordinary, long, signed, with exponents,
// words, or broken
inline std::string integer_text(std::mt19937_64& g) {
  switch (g() % 12) {
    case 0:
      return std::to_string(static_cast<int32_t>(g()));
    case 1:
      return "+" + std::to_string(g() % 1000);
    case 2:
      return std::string(g() % 12, '0') + std::to_string(g() % 100000);
    case 3:
      return std::to_string(2147483647LL + static_cast<long long>(g() % 3));
    case 4:
      return "-" + std::to_string(2147483647LL + static_cast<long long>(g() % 3));
    case 5:
      return pick(g, {"1e3", "3.0", "5x", "-", "+", "0x10", "12,", "7/"});
    case 6:
      return std::string(1 + g() % 11, static_cast<char>('1' + g() % 9));
    default:
      return std::to_string(g() % (1 + (1ULL << (g() % 20))));
  }
}

inline std::string real_text(std::mt19937_64& g) {
  char b[96];
  double v = std::ldexp(static_cast<double>(g() >> 11) * 0x1.0p-53, static_cast<int>(g() % 70) - 30);
  switch (g() % 15) {
    case 0:
      std::snprintf(b, sizeof b, "%.*f", static_cast<int>(g() % 25), v);
      return b;
    case 1:
      std::snprintf(b, sizeof b, "%.*e", static_cast<int>(g() % 20), v);
      return b;
    case 2:
      std::snprintf(b, sizeof b, "-%.4f", v * 1e7);
      return b;
    case 3:
      std::snprintf(b, sizeof b, "%.17g", v);
      return b;
    case 4:
      return pick(g, {"5", "5.", ".5", "-.5", "+5.25", "1d3", "1D-3", "NaN", "-inf", "Infinity", "5.3.1", ".", "-",
                      "1e", "1e+", "abc", "1,5", "00000000000000000000012.5"});
    case 5:
      return std::string(g() % 24, '9') + "." + std::string(g() % 24, '1');
    case 6:
      return std::to_string(g() % 100000000) + "." + std::to_string(g() % 10000);
    case 7: {  // eight digits and a point, the usual metres, with the decimals around their limit
      std::snprintf(b, sizeof b, "%08llu.", static_cast<unsigned long long>(g() % 100000000));
      std::string t = b;
      for (int n = static_cast<int>(g() % 14); n > 0; --n) t += static_cast<char>('0' + g() % 10);
      return t + (g() % 8 ? "" : pick(g, {"x", "e3", ".", "5", "-"}));
    }
    default:
      std::snprintf(b, sizeof b, "%.*f", static_cast<int>(g() % 6), v * 1e8);
      return b;
  }
}

inline std::string text_value(std::mt19937_64& g) {
  return pick(g, {"abcd", "ab", "abcdef", "s001", "G12", "E15", "G1", "'ab'", "\"x\"", "3*G", "gpsm", "a\x01z"});
}

inline std::string separator(std::mt19937_64& g) {
  return g() % 6 ? " " : pick(g, {"  ", "\t", ",", " , ", " ,", "\r ", ",,", " /", "\n"});
}

// one record's line, mostly well formed; half of them start as the line
// before, up to its signal code (start: that line's start, then this one's)
inline std::string record_text(std::mt19937_64& g, std::string& start) {
  bool same_start = !start.empty() && g() % 2;
  std::string s = same_start ? start : g() % 10 ? "" : pick(g, {" ", "\t", "\n", ",", "  \n"});
  for (int k = same_start ? 4 : 0; k < 15; ++k) {
    if (k > 0 && !(same_start && k == 4)) s += separator(g);
    if (k == 4) start = s;
    bool text = k == 3 || k == 4, real = k >= 6 && k <= 9;
    s += text ? text_value(g) : real ? real_text(g) : integer_text(g);
  }
  if (g() % 8 == 0) s += pick(g, {" junk", " 1 2 3", ",", "/", "\r", " 'x'"});
  return s + (g() % 50 ? "\n" : "");
}

// a pseudorange as upstream stages write it, and its near misses: eight
// digits (a leading zero now and then), the point, none to nine decimals;
// seven or nine digits; a sign
inline std::string code_text(std::mt19937_64& g) {
  char b[64];
  unsigned long long whole = g() % 100000000;
  if (g() % 4) whole = whole % 90000000 + 10000000;
  std::snprintf(b, sizeof b, "%s%0*llu.", g() % 16 ? "" : pick(g, {"-", "+"}).c_str(),
                g() % 8 ? 8 : static_cast<int>(7 + g() % 3), whole);
  std::string t = b;
  for (int n = static_cast<int>(g() % 10); n > 0; --n) t += static_cast<char>('0' + g() % 10);
  return t;
}

// a line of the usual shape, every field readable, so that streams run
// long: the start of the line before (epoch and station) half of the time,
// a few separators and texts that send it to the general reader
inline std::string usual_record_text(std::mt19937_64& g, std::string& start) {
  auto sep = [&] { return g() % 12 ? std::string(" ") : pick(g, {"  ", "\t", " , ", ",", "\r "}); };
  std::string s;
  if (!start.empty() && g() % 2) {
    s = start;
  } else {
    s = g() % 16 ? "" : pick(g, {" ", "\t"});
    s += std::to_string(g() % 100) + sep() + std::to_string(g() % 367) + sep() + std::to_string(g() % 86400) + sep() +
         pick(g, {"s001", "s002", "ab", "abcdef", "gpsm", "'ab'", "3*G"}) + sep();
    start = s;
  }
  s += pick(g, {"G12", "E15", "G12", "E15", "G1", "R12x", ",", "'G'", "2*E"}) + sep() + std::to_string(g() % 40);
  for (int k = 0; k < 2; ++k) s += sep() + real_text(g);
  for (int k = 0; k < 2; ++k) s += sep() + code_text(g);
  for (int k = 0; k < 5; ++k) s += sep() + std::to_string(g() % (k == 3 ? 100000000 : 100));
  return s + "\n";
}

// The layouts a program that writes the record may use.
enum class layout { bench, columns, tabs, commas, mixed };
constexpr const char* layout_names[] = {"bench", "columns", "tabs", "commas", "mixed"};

// a real in the shapes such programs write: metres with any count of
// integer digits and decimals and either sign, E notation (e, E, D, either
// exponent sign, two to four digits), the usual metres
inline std::string shaped_real(std::mt19937_64& g) {
  char b[96];
  double mag = std::pow(10.0, static_cast<double>(g() % 12) - 3);
  double v = static_cast<double>(g() >> 11) * 0x1.0p-53 * mag * ((g() & 1) ? 1 : -1);
  switch (g() % 6) {
    case 0:
      std::snprintf(b, sizeof b, "%.*f", static_cast<int>(g() % 12), v);
      return b;
    case 1:
      std::snprintf(b, sizeof b, "%.*E", static_cast<int>(g() % 18), v * 1e7);
      return b;
    case 2: {
      std::snprintf(b, sizeof b, "%.*e", static_cast<int>(g() % 18), v);
      std::string t = b;
      if (g() % 3 == 0) t[t.find('e')] = 'D';
      if (g() % 4 == 0) t.insert(t.find_first_of("+-", t.find_first_of("eD")) + 1, "0");  // a three-digit exponent
      return t;
    }
    case 3:
      std::snprintf(b, sizeof b, "%+.4f", v * 1e4);
      return b;
    default:
      return real_text(g);
  }
}

// one line of a usual record in a layout: every field readable, so that
// the streams run long
inline std::string layout_record_text(std::mt19937_64& g, layout l) {
  std::string s;
  int k = 0;
  auto field = [&](const std::string& v, int width) {
    layout here = l == layout::mixed ? static_cast<layout>(g() % 4) : l;
    if (k++ > 0 || here == layout::columns) {
      switch (here) {
        case layout::bench:
          s += k > 1 ? " " : "";
          break;
        case layout::columns: {  // right-aligned in its column, at least one blank before it
          int pad = std::max(1, width - static_cast<int>(v.size()));
          s += std::string(static_cast<size_t>(k > 1 ? pad : pad - 1), ' ');
          break;
        }
        case layout::tabs:
          s += g() % 4 ? "\t" : "\t\t";
          break;
        default:
          s += pick(g, {",", ", ", " ,", " , ", ",\t"});
          break;
      }
    }
    s += v;
  };
  auto integer = [&](long v) {
    std::string t = std::to_string(v);
    if (l != layout::bench && g() % 8 == 0) t = "+" + t;
    if (l != layout::bench && g() % 8 == 0) t = std::string(1 + g() % 3, '0') + t;  // leading zeros
    return t;
  };
  field(integer(static_cast<long>(g() % 100)), 4);
  field(integer(static_cast<long>(g() % 367)), 5);
  field(integer(static_cast<long>(g() % 86400)), 7);
  field(pick(g, {"s001", "abcd", "ab", "gpsm"}), 5);
  field(pick(g, {"G12", "E15", "G1"}), 4);
  field(integer(static_cast<long>(g() % 40)), 4);
  for (int i = 0; i < 2; ++i) field(l == layout::bench ? real_text(g) : shaped_real(g), 19);
  for (int i = 0; i < 2; ++i) field(g() % 3 ? code_text(g) : shaped_real(g), 16);
  for (int i = 0; i < 5; ++i) field(integer(static_cast<long>(g() % (i == 3 ? 100000000 : 100))), i == 0 ? 6 : 5);
  return s + "\n";
}

inline int memory_copy(const std::string& text) {
  int fd = memfd_create("properties", 0);
  if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
  lseek(fd, 0, SEEK_SET);
  return fd;
}

struct reading {
  std::string records;  // every field of every record, as bytes
  read_status last;
  std::string error;
};

inline reading read_through(const std::string& text, bool one_pass) {
  auto rd = std::make_unique<record_reader>();
  int fd = memory_copy(text);
  open_reader(*rd, fd);
  rd->one_pass = one_pass;
  reading r;
  obs_record rec;
  while ((r.last = read_record(*rd, rec)) == read_status::record) {
    r.records.append(reinterpret_cast<const char*>(&rec.iyy), 12);
    r.records.append(rec.sta, 4);
    r.records.append(rec.code, 3);
    r.records.append(reinterpret_cast<const char*>(&rec.iprn), 4);
    r.records.append(reinterpret_cast<const char*>(&rec.l1), 32);
    r.records.append(reinterpret_cast<const char*>(&rec.iarc_in), 20);
    r.records.append(reinterpret_cast<const char*>(&rec.line), sizeof rec.line);
    char line[out_line_len];  // the output line too: the pseudoranges' columns as read or converted
    format_output(line, rec, rec.sta, rec.l1, rec.l2, 1);
    r.records.append(line, out_line_len);
  }
  r.error = rd->error;
  close(fd);
  return r;
}

}  // namespace detail

// Streams of `lines` random records at a time, read with and without the
// one-pass path: lines of every layout (most streams end early, at the
// first malformed line), or lines of the usual shape (usual set).
inline property_failure check_reader(uint64_t seed, long streams, int lines = 40, bool usual = false) {
  std::mt19937_64 g(seed);
  property_failure f;
  for (long i = 0; i < streams; ++i) {
    std::string text, start;
    for (int l = 0; l < lines; ++l) text += usual ? detail::usual_record_text(g, start) : detail::record_text(g, start);
    detail::reading a = detail::read_through(text, true), b = detail::read_through(text, false);
    if (a.records != b.records || a.last != b.last || a.error != b.error)
      f.fail("stream: " + text.substr(0, 400) + "\n one pass: " + a.error + "\n general: " + b.error);
  }
  return f;
}

// Streams of records in each layout (`lines` a stream) read with and
// without the one-pass path.
inline property_failure check_reader_layouts(uint64_t seed, long streams, int lines = 50) {
  std::mt19937_64 g(seed);
  property_failure f;
  for (long i = 0; i < streams; ++i) {
    detail::layout l = static_cast<detail::layout>(i % 5);
    std::string text;
    for (int k = 0; k < lines; ++k) text += detail::layout_record_text(g, l);
    detail::reading a = detail::read_through(text, true), b = detail::read_through(text, false);
    if (a.records != b.records || a.last != b.last || a.error != b.error)
      f.fail(std::string("layout ") + detail::layout_names[static_cast<int>(l)] + ", stream: " + text.substr(0, 400) +
             "\n one pass: " + a.error + "\n general: " + b.error);
  }
  return f;
}

// The shortest text of a double against std::to_chars: doubles of every
// bit pattern, and the shapes records hold (metres with few or many
// decimals, whole numbers, powers of two and their neighbours, both signs).
inline property_failure check_shortest(uint64_t seed, long n) {
  std::mt19937_64 g(seed);
  property_failure f;
  // through the record line upstream stages write: its first real, between
  // the satellite number's blank and the next
  char line[vantry::record_text_cap];
  vantry::record_fields r;
  r.sta = "abcd", r.sta_len = 4, r.code = "G12";
  auto one = [&](double v) {
    char b[40];
    r.l1 = v;
    char* end = vantry::put_record_text(line, r);
    const char* from = line;
    for (int blanks = 0; blanks < 6; ++from) blanks += *from == ' ';
    const char* ea = std::find(from, static_cast<const char*>(end), ' ');
    char* eb = std::to_chars(b, b + sizeof b, v).ptr;
    if (std::string(from, ea) != std::string(b, eb)) {
      char h[64];
      std::snprintf(h, sizeof h, "%a", v);
      f.fail(std::string("value ") + h + ": '" + std::string(from, ea) + "', to_chars '" + std::string(b, eb) + "'");
    }
  };
  for (long i = 0; i < n; ++i) {
    uint64_t bits = g();
    double any;
    std::memcpy(&any, &bits, 8);
    one(any);
    double mag = std::ldexp(1.0, static_cast<int>(g() % 56));
    double v = mag * (1 + static_cast<double>(g() >> 11) * 0x1.0p-53) * ((g() & 1) ? 1 : -1);
    one(v);
    one(std::nextafter(v, 0.0));
    int dec = static_cast<int>(g() % 10);
    one(std::round(v * std::pow(10.0, dec)) / std::pow(10.0, dec));  // few decimals
    one(static_cast<double>(static_cast<int64_t>(v)));               // whole numbers, with their zeros
    one(std::ldexp(1.0, static_cast<int>(g() % 54)) * ((g() & 1) ? 1 : -1));
    one(static_cast<double>(g() % 100000000) / 1000 * 0.190293672798365);  // cycles times a wavelength
  }
  return f;
}

// --- the writer's reals and integers against the standard converter -----

inline std::string real14_reference(double v) {
  if (std::isnan(v)) return std::string(11, ' ') + "NaN";
  if (std::isinf(v)) return v > 0 ? std::string(6, ' ') + "Infinity" : std::string(5, ' ') + "-Infinity";
  char want[420];
  auto r = std::to_chars(want, want + sizeof want, v, std::chars_format::fixed, 4);
  std::string w(want, r.ptr);
  return w.size() > 14 ? std::string(14, '*') : std::string(14 - w.size(), ' ') + w;
}

inline std::string int_reference(int width, int32_t v) {
  std::string s = std::to_string(v);
  return static_cast<int>(s.size()) > width ? std::string(static_cast<size_t>(width), '*')
                                            : std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
}

inline property_failure check_writer(uint64_t seed, long n) {
  std::mt19937_64 g(seed);
  property_failure f;
  char b[16];
  auto real = [&](double v) {
    put_real14(b, v);
    if (std::string(b, 14) != real14_reference(v)) {
      char h[64];
      std::snprintf(h, sizeof h, "%a", v);
      f.fail(std::string("real ") + h + ": '" + std::string(b, 14) + "'");
    }
  };
  for (long i = 0; i < n; ++i) {
    double mag = std::ldexp(1.0, static_cast<int>(g() % 80) - 40);
    double v = mag * (static_cast<double>(g() >> 11) * 0x1.0p-53) * ((g() & 1) ? 1 : -1);
    real(v);
    real(std::round(v * 32768) / 32768);  // exact binary fractions: ties
    real(std::nextafter(v, 0.0));
    uint64_t bits = g();
    double any;
    std::memcpy(&any, &bits, 8);
    real(any);  // every class: subnormals, NaN, infinities, huge
    int32_t iv = static_cast<int32_t>(g() >> (g() % 32));
    if (g() & 1) iv = -iv;
    for (int w : {1, 2, 3, 4, 7, 8, 11}) {
      put_int(b, w, iv);
      if (std::string(b, static_cast<size_t>(w)) != int_reference(w, iv))
        f.fail("integer " + std::to_string(iv) + " in " + std::to_string(w) + ": '" +
               std::string(b, static_cast<size_t>(w)) + "'");
    }
  }
  for (double v : {0.0, -0.0, 0.00005, -0.00005, 0.00015, 999999999.99995, -99999999.99995, 5e-324, -5e-324, 1e9, -1e9,
                   99999999.99994999})
    real(v);
  for (int32_t v : {0, -1, 9, 10, 99, 100, -99, INT32_MIN, INT32_MAX})
    for (int w : {1, 2, 3, 4, 7, 8, 11}) {
      put_int(b, w, v);
      if (std::string(b, static_cast<size_t>(w)) != int_reference(w, v)) f.fail("integer " + std::to_string(v));
    }
  return f;
}

// --- the log's seventeen digits against the standard converter ---------

inline property_failure check_seventeen(uint64_t seed, long n) {
  std::mt19937_64 g(seed);
  property_failure f;
  long taken = 0;
  auto one = [&](double a) {
    if (!(a > 0) || std::isinf(a)) return;
    char d[17];
    int e = 0;
    if (!seventeen_digits(a, d, e)) {
      if (a >= 1e-10 && a < 1e17 && std::isnormal(a)) {
        char h[64];
        std::snprintf(h, sizeof h, "%a", a);
        f.fail(std::string("not taken: ") + h);
      }
      return;
    }
    ++taken;
    char want[40];
    auto r = std::to_chars(want, want + sizeof want, a, std::chars_format::scientific, 16);
    char got[40];
    int len = std::snprintf(got, sizeof got, "%c.%.16se%c%02d", d[0], d + 1, e < 0 ? '-' : '+', e < 0 ? -e : e);
    if (std::string(got, static_cast<size_t>(len)) != std::string(want, r.ptr)) {
      char h[64];
      std::snprintf(h, sizeof h, "%a", a);
      f.fail(std::string(h) + ": " + got + " against " + std::string(want, r.ptr));
    }
  };
  for (long i = 0; i < n; ++i) {
    double a = std::ldexp(static_cast<double>(g() >> 11) * 0x1.0p-53, static_cast<int>(g() % 140) - 70);
    one(a);
    one(std::nextafter(a, 0.0));
    uint64_t bits = g();
    double any;
    std::memcpy(&any, &bits, 8);
    one(std::fabs(any));  // every class and magnitude
    // ties and near-ties of the seventeenth digit: decimals of 18 digits
    double t = std::strtod(("0." + std::to_string(100000000000000000ULL + g() % 900000000000000000ULL) + "5e" +
                            std::to_string(static_cast<int>(g() % 28) - 10))
                               .c_str(),
                           nullptr);
    one(t);
    one(std::nextafter(t, 1e300));
    one(std::nextafter(t, 0.0));
  }
  for (double a : {1e-10, 1e-11, 1e17, 9.9999999999999999e16, 0.1, 0.09999999999999999, 1.0, 86400.0, 5e-324, 1e300,
                   2.5, 0.5, 1e16, 9999999999999999.0, 99999999999999984.0})
    one(a);
  if (taken < n) f.fail("too few values in the range converted");
  return f;
}

// --- decimals of more than 53 bits against the standard converter ------

inline property_failure check_quotient(uint64_t seed, long n) {
  std::mt19937_64 g(seed);
  property_failure f;
  auto one = [&](uint64_t m, int q) {
    std::string t = std::to_string(m);
    t = q == 0 ? t : std::string(t.size() <= static_cast<size_t>(q) ? q + 1 - t.size() : 0, '0') + t;
    if (q > 0) t.insert(t.size() - static_cast<size_t>(q), ".");
    double want = 0;
    std::from_chars(t.data(), t.data() + t.size(), want);
    double got = decimal_quotient(m, q);
    if (std::memcmp(&got, &want, 8) != 0) {
      char h[96];
      std::snprintf(h, sizeof h, ": %a against %a", got, want);
      f.fail(t + h);
    }
  };
  for (long i = 0; i < n; ++i) {
    // seventeen to nineteen digits, the point anywhere
    uint64_t m = (1ULL << 53) + g() % (10000000000000000000ULL - (1ULL << 53));
    one(m, static_cast<int>(g() % 23));
    one(static_cast<uint64_t>(1 + g() % 99999) * 100000000000000ULL + g() % 100, static_cast<int>(g() % 23));
    // ties: an integer halfway between two neighbouring doubles, times a
    // power of ten that the point takes away again, and its neighbours
    int top = 53 + static_cast<int>(g() % 10);  // 2^top <= T < 2^(top+1)
    uint64_t step = uint64_t{1} << (top - 52);  // the doubles' spacing there
    uint64_t tie = (uint64_t{1} << top) + (g() % (uint64_t{1} << 52)) * step + step / 2;
    for (uint64_t t : {tie, tie - 1, tie + 1}) {
      uint64_t scaled = t;
      int q = 0;
      while (q < 22 && scaled < 1000000000000000000ULL && g() % 2) scaled *= 10, ++q;
      one(scaled, q);
    }
  }
  for (uint64_t m : {9007199254740993ULL, 9007199254740995ULL, 18014398509481986ULL, 9999999999999999999ULL,
                     18446744073709551615ULL})
    for (int q : {0, 1, 9, 17, 22}) one(m, q);
  return f;
}

// --- lines written one after the other against each laid out alone -----

inline property_failure check_lines(uint64_t seed, long n) {
  std::mt19937_64 g(seed);
  property_failure f;
  epoch_columns memo;
  char line[out_line_len];
  obs_record rec;
  std::memcpy(rec.sta, "s001", 4);
  std::memcpy(rec.code, "G12", 3);
  for (long i = 0; i < n; ++i) {
    if (g() % 3 == 0) {  // a new epoch now and then, its fields of every size
      int32_t* field[3] = {&rec.iyy, &rec.idoy, &rec.isod};
      *field[g() % 3] = static_cast<int32_t>(g() >> (g() % 64 | 32)) * ((g() & 1) ? 1 : -1);
    }
    rec.iprn = static_cast<int32_t>(g() % 40);
    rec.p1 = 2e7 + static_cast<double>(g() % 1000000);
    char alone[out_line_len];
    format_output(alone, rec, "s001", 1.5, -2.5, 1);
    format_output(line, rec, "s001", 1.5, -2.5, 1, &memo);
    if (std::memcmp(alone, line, out_line_len) != 0)
      f.fail("line " + std::to_string(i) + ": '" + std::string(line, out_line_len - 1) + "' against '" +
             std::string(alone, out_line_len - 1) + "'");
  }
  return f;
}

// --- the nearest integer without round() --------------------------------

inline int32_t nearest_reference(double q) {
  if (std::isnan(q)) return 0;
  double r = std::round(q);
  if (r >= 2147483647.0) return INT32_MAX;
  if (r <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(r);
}

inline property_failure check_nearest(uint64_t seed, long n) {
  std::mt19937_64 g(seed);
  property_failure f;
  auto one = [&](double q) {
    if (nearest_int(q) != nearest_reference(q)) {
      char h[64];
      std::snprintf(h, sizeof h, "%a", q);
      f.fail(std::string("nearest ") + h);
    }
  };
  for (long i = 0; i < n; ++i) {
    double q = std::ldexp(static_cast<double>(g() >> 11) * 0x1.0p-53, static_cast<int>(g() % 40) - 4);
    if (g() & 1) q = -q;
    one(q);
    one(std::floor(q) + 0.5);
    one(std::nextafter(std::floor(q) + 0.5, 0.0));
    one(std::nextafter(std::floor(q) + 0.5, 1e300));
    uint64_t bits = g();
    double any;
    std::memcpy(&any, &bits, 8);
    one(any);
  }
  for (double q : {0.49999999999999994, -0.49999999999999994, 2147483646.5, 2147483647.0, -2147483648.5, -2147483647.5,
                   4503599627370495.5, 1e300, -1e300})
    one(q);
  return f;
}

// --- the window sums of the two shapes against the general loops --------

// Bits equal, or both NaN: the general loops and the shaped sums are built
// by the compiler with operands in their own order, and of two NaN operands
// x86 returns the first one's sign and payload.
inline bool same_values(const double* a, const double* b, int n) {
  for (int i = 0; i < n; ++i)
    if (std::memcmp(&a[i], &b[i], 8) != 0 && !(std::isnan(a[i]) && std::isnan(b[i]))) return false;
  return true;
}

inline bool same_fit(const fit_work& a, const fit_work& b, int nc, bool exact) {
  int packed = nc * (nc + 1) / 2;
  if (exact)
    return std::memcmp(a.inv, b.inv, sizeof(double) * static_cast<size_t>(packed)) == 0 &&
           std::memcmp(a.x, b.x, sizeof(double) * static_cast<size_t>(nc)) == 0 &&
           std::memcmp(&a.pred, &b.pred, 8) == 0 && std::memcmp(&a.dxi, &b.dxi, 8) == 0 && a.info_f == b.info_f &&
           a.info_i == b.info_i;
  return same_values(a.inv, b.inv, packed) && same_values(a.x, b.x, nc) && same_values(&a.pred, &b.pred, 1) &&
         same_values(&a.dxi, &b.dxi, 1) && a.info_f == b.info_f && a.info_i == b.info_i;
}

// Three fits of each window: through the table (a), through the shaped
// sums with the table emptied first (c: every factorisation computed), and
// through the general loops (b).  a and c must agree bit for bit, NaN
// included; b with them up to the NaNs' signs.
inline property_failure check_fit(uint64_t seed, long n) {
  std::mt19937_64 g(seed);
  property_failure f;
  auto a = std::make_unique<fit_work>(), b = std::make_unique<fit_work>(), c = std::make_unique<fit_work>();
  for (long i = 0; i < n; ++i) {
    bool short_mode = g() & 1;
    int ndeg = short_mode ? 1 : 2, nwin = short_mode ? 4 : 8;
    link_state k;
    double t = static_cast<double>(g() % 100000);
    double step = (g() % 4) ? 30.0 : static_cast<double>(g() % 90) - 30;
    for (int s = 1; s <= nwin + 2; ++s) {
      k.t0[s] = t - step * (s - 1) + ((g() % 16) ? 0.0 : std::ldexp(static_cast<double>(g() % 1000), -10));
      k.xion[s] = std::ldexp(static_cast<double>(static_cast<int64_t>(g() >> 20)), -40);
      switch (g() % 64) {
        case 0:
          k.xion[s] = NAN;
          break;
        case 1:
          k.t0[s] = INFINITY;
          break;
        case 2:
          k.xion[s] = -0.0;
          break;
        case 3:
          k.t0[s] = k.t0[2];
          break;
        case 4:
          k.t0[s] = -0.0, k.t0[2] = 0.0;
          break;  // an offset of -0
        case 5:
          k.t0[s] = NAN;
          break;
        default:
          break;
      }
    }
    k.ipend = (g() % 4) == 0;
    predict_xion(*a, k, ndeg, nwin);
    for (auto& set : c->cache.set)
      for (auto& e : set) e.shape = 0;
    for (int j = 0; j < 3; ++j) c->x[j] = NAN;  // nothing of the fit before may show
    predict_xion(*c, k, ndeg, nwin);
    predict_xion_general(*b, k, ndeg, nwin);
    int nc = ndeg + 1;
    if (!same_fit(*a, *c, nc, true) || !same_fit(*a, *b, nc, false))
      f.fail("window " + std::to_string(i) + (short_mode ? " (line)" : " (parabola)"));
  }
  // the windows repeat their offsets often enough to be found in the table,
  // and vary enough to replace its entries many times over
  if (a->cache.hits < static_cast<uint64_t>(n / 4)) f.fail("too few windows found in the table");
  if (a->cache.misses < static_cast<uint64_t>(4 * fit_cache_sets * fit_cache_ways))
    f.fail("too few windows replaced entries of the table");
  return f;
}

}  // namespace vantry::test
