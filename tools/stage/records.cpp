#include "records.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "main/filter.h"

namespace stage {

constexpr size_t out_cap = 1 << 20;                    // bytes written at a time
constexpr size_t line_room = vantry::record_text_cap;  // more than any record line takes

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int day_of_year(int y, int m, int d) {
  static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  return before[m - 1] + d + (m > 2 && leap_year(y) ? 1 : 0);
}

namespace {

// Days from 1970-01-01 to January 1 of a year (proleptic Gregorian), by
// whole eras of 400 years: the same for any year without a loop over them.
long days_to_new_year(long y) {
  y -= 1;  // counting from March 1 of the year before
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + 306;  // to March 1 of year y, then 306 days to January 1
  return era * 146097 + doe - 719468;
}

}  // namespace

long days_since_1980(int year, int doy) {
  constexpr long gps_start = 3657;  // 1980-01-06 as days from 1970-01-01
  return days_to_new_year(year) + doy - 1 - gps_start;
}

epoch_stamp stamp_of(int year, int doy, double sod) {
  epoch_stamp t{year, doy, std::lround(sod)};
  while (t.sod >= 86400) {
    t.sod -= 86400;
    if (++t.doy > (leap_year(t.year) ? 366 : 365)) t.doy = 1, ++t.year;
  }
  return t;
}

// an insertion sort: a few dozen records, stable, and nothing allocated
void order_records(sat_record* recs, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    sat_record r = recs[i];
    size_t j = i;
    for (; j > 0 && (recs[j - 1].sys > r.sys || (recs[j - 1].sys == r.sys && recs[j - 1].prn > r.prn)); --j)
      recs[j] = recs[j - 1];
    recs[j] = r;
  }
}

bool flush_records(record_writer& w) {
  if (w.deliver) {
    bool ok = w.n == 0 || w.deliver(w.deliver_ctx, w.buf.data(), w.n, w.error);
    w.n = 0;
    return ok;
  }
  size_t off = 0;
  // once a stop signal has come, write what the next stage takes now, and
  // wait for nothing
  bool stopping = w.stop && *w.stop;
  if (stopping && w.n > 0) ::fcntl(w.fd, F_SETFL, ::fcntl(w.fd, F_GETFL) | O_NONBLOCK);
  while (off < w.n) {
    ssize_t k = ::write(w.fd, w.buf.data() + off, w.n - off);
    if (k >= 0) {
      off += static_cast<size_t>(k);
      // a write cut short by a signal: a stop signal waits for nothing more
      if (!stopping && off < w.n && w.stop && *w.stop) {
        stopping = true;
        ::fcntl(w.fd, F_SETFL, ::fcntl(w.fd, F_GETFL) | O_NONBLOCK);
      }
      continue;
    }
    bool interrupted = errno == EINTR;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && stopping) {
      interrupted = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd p{w.fd, POLLOUT, 0};
      interrupted = ::poll(&p, 1, -1) < 0 && errno == EINTR;
    } else if (!interrupted) {
      w.error = std::string("cannot write standard output: ") + std::strerror(errno);
      return false;
    }
    if (interrupted && w.stop && *w.stop) {
      w.error = "stopped by a signal while standard output was not read";
      return false;
    }
  }
  w.n = 0;
  return true;
}

bool put_record(record_writer& w, const epoch_stamp& t, const std::string& station, const std::string& code,
                const sat_record& r) {
  if (w.buf.empty()) w.buf.resize(out_cap + line_room);
  if (w.n + line_room > out_cap && !flush_records(w)) return false;
  vantry::record_fields f;
  f.yy = t.year % 100;
  f.doy = t.doy;
  f.sod = t.sod;
  f.sta = station.data();
  f.sta_len = station.size();
  f.code = code.data();
  f.prn = r.prn;
  f.l1 = r.l1, f.l2 = r.l2, f.p1 = r.p1, f.p2 = r.p2;
  f.tag = r.tag;
  for (int i = 0; i < 4; ++i) f.pass[i] = r.pass[i];
  char* p = vantry::put_record_text(w.buf.data() + w.n, f, w.decimals);
  w.n = static_cast<size_t>(p - w.buf.data());
  return true;
}

}  // namespace stage
