// vantry-rtcm's live sources against servers that misbehave on purpose:
// stalls, name lookups that hang, addresses that refuse, answers that never
// end or come a byte at a time; and what a run must refuse or survive at
// its edges (a stop signal while standard output is not read, a FIFO
// without a writer, one source given twice).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>

#include "fake_server.h"
#include "rtcm_run.h"
#include "rtcm_source.h"
#include "run.h"

using namespace vantry::test;

namespace {

using clock_type = std::chrono::steady_clock;
double since(clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); }

// Live epochs a second apart from a fake source: `count` of them, starting
// with the whole second now, sent `spacing` seconds apart (sooner than
// they happen: within what the clock check allows).
void stream_epochs(int fd, int count, double spacing = 1) {
  int64_t t = whole_second_now();
  for (int k = 0; k < count; ++k) {
    if (!send_all(fd, live_epoch(t + 1000 * k))) return;
    sleep_s(spacing);
  }
}

}  // namespace

// A source that stalls is retried after 1 s (then 2, 4 ... 60), and its
// records flow again; the messages tell the outage from its last byte.
TEST(RtcmLive, StalledSourceComesBack) {
  std::atomic<double> second_at{0};
  auto t0 = clock_type::now();
  fake_server src([&](int fd, int nth) {
    if (nth == 0) {
      stream_epochs(fd, 2, 0.2);
      sleep_s(6);  // connected, silent: a stall
    } else if (nth == 1) {
      second_at = since(t0);
      stream_epochs(fd, 2, 0.2);
      sleep_s(1);
    }
  });
  std::string dir = temp_dir();
  live_run run({"--stall", "1.5", "--status", "0", "tcp://127.0.0.1:" + std::to_string(src.port)}, dir, false,
               VANTRY_RTCM_BIN);
  std::vector<std::string> got;
  std::string line;
  while (got.size() < 12 && run.read_line(15, line)) got.push_back(line);
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(run.wait_for(10), 128 + SIGTERM);
  EXPECT_EQ(got.size(), 12u) << "4 epochs of 3 records";
  // the stall is seen 1.5 s after the last byte (about 0.2 s in) and the
  // next attempt comes 1 s later: not an hour
  EXPECT_GT(second_at.load(), 2.5);
  EXPECT_LT(second_at.load(), 8.0);
  std::string err = read_file(run.err_path);
  EXPECT_NE(err.find("connected, first epoch"), std::string::npos) << err;
  EXPECT_NE(err.find("no data for 1.5 s; reconnecting"), std::string::npos) << err;
  EXPECT_NE(err.find("reconnected after "), std::string::npos) << err;
  EXPECT_NE(err.find("1 outages"), std::string::npos) << err;
}

// A name that cannot be found is retried too, on the same back-off.
TEST(RtcmLive, HostThatCannotBeFoundIsRetried) {
  std::string dir = temp_dir();
  live_run run({"--stall", "1", "tcp://no-such-host.invalid:2101"}, dir, false, VANTRY_RTCM_BIN);
  sleep_s(4.5);
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(run.wait_for(10), 128 + SIGTERM);
  std::string err = read_file(run.err_path);
  EXPECT_NE(err.find("cannot find host no-such-host.invalid"), std::string::npos) << err;
  EXPECT_EQ(lines_of(err).size(), 2u) << "one message per outage, then the summary: " << err;
  EXPECT_NE(err.find("1 outages"), std::string::npos) << err;
}

namespace {

// The sources of a run made as vantry-rtcm's start-up makes them.
std::vector<rtcm::source> make_sources(const std::vector<std::pair<std::string, std::string>>& named) {
  std::vector<rtcm::source> v(named.size());
  rtcm::stream_options opt;
  std::string err;
  stage::choose_systems("G", opt.systems, err);
  for (size_t i = 0; i < named.size(); ++i) {
    v[i].name = named[i].first;
    EXPECT_TRUE(rtcm::parse_source(named[i].second, v[i].address, err)) << err;
    v[i].live = true;
    v[i].st = std::make_unique<rtcm::stream_state>();
    rtcm::start_stream(*v[i].st, opt, {named[i].first});
    v[i].st->live = true;
    v[i].st->label = named[i].first;
  }
  return v;
}

std::atomic<bool> release_lookups{false};
std::atomic<int> lookups{0};

// a name server that never answers "stuck.test"; "dual.test" is ::1 first,
// then 127.0.0.1
int test_resolver(const char* host, const char* port, const addrinfo* hints, addrinfo** res) {
  ++lookups;
  if (std::string(host) == "stuck.test") {
    while (!release_lookups) sleep_s(0.01);
    return EAI_AGAIN;
  }
  if (std::string(host) == "dual.test") {
    addrinfo h = *hints;
    h.ai_flags = AI_NUMERICHOST;
    addrinfo *six = nullptr, *four = nullptr;
    if (getaddrinfo("::1", port, &h, &six) != 0) return EAI_FAIL;
    if (getaddrinfo("127.0.0.1", port, &h, &four) != 0) return EAI_FAIL;
    six->ai_next = four;  // freed as one list by freeaddrinfo
    *res = six;
    return 0;
  }
  return getaddrinfo(host, port, hints, res);
}

// run_sources in a thread, its records on a pipe; stopped like a signal would
struct loop_run {
  std::vector<rtcm::source> sources;
  rtcm::live_settings live;
  volatile sig_atomic_t stop = 0;
  int out[2];
  std::thread t;
  explicit loop_run(std::vector<rtcm::source> s) : sources(std::move(s)) {
    EXPECT_EQ(pipe(out), 0);
    live.out_fd = out[1];
    live.stall = 2;
    t = std::thread([this] { rtcm::run_sources(sources, live, true, stop); });
  }
  // the next record line within seconds, "" when none came
  std::string next_line(double seconds) {
    std::string line;
    auto until = clock_type::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      pollfd p{out[0], POLLIN, 0};
      int left = static_cast<int>(std::chrono::duration<double>(until - clock_type::now()).count() * 1000);
      if (left <= 0 || poll(&p, 1, left) <= 0) return "";
      char c;
      if (read(out[0], &c, 1) != 1) return "";
      if (c == '\n') return line;
      line += c;
    }
  }
  ~loop_run() {
    stop = SIGTERM;
    t.join();
    close(out[0]);
    close(out[1]);
  }
};

}  // namespace

// A name lookup that hangs holds up no other source: names are looked up
// off the loop.
TEST(RtcmLive, HangingLookupHoldsNothingUp) {
  rtcm::set_resolver(test_resolver);
  release_lookups = false;
  fake_server healthy([](int fd, int) { stream_epochs(fd, 4); });
  auto t0 = clock_type::now();
  {
    loop_run run(
        make_sources({{"stck", "tcp://stuck.test:2101"}, {"good", "tcp://127.0.0.1:" + std::to_string(healthy.port)}}));
    std::string line = run.next_line(5);
    EXPECT_NE(line, "") << "no record of the healthy source while the other's lookup hangs";
    EXPECT_LT(since(t0), 3.0);
    EXPECT_NE(run.next_line(5), "");
    release_lookups = true;
  }
  rtcm::set_resolver(nullptr);
}

// Every address of a name is tried in order: a caster on IPv4 alone is
// reached although the name gives ::1 first.  IPv6 literals go in brackets.
TEST(RtcmLive, EveryAddressOfANameAndIPv6) {
  rtcm::set_resolver(test_resolver);
  fake_server v4([](int fd, int) { stream_epochs(fd, 3); });
  {
    loop_run run(make_sources({{"dual", "tcp://dual.test:" + std::to_string(v4.port)}}));
    EXPECT_NE(run.next_line(5), "") << "the IPv4 address after ::1 was not tried";
  }
  rtcm::set_resolver(nullptr);

  rtcm::source_address a;
  std::string err;
  ASSERT_TRUE(rtcm::parse_source("ntrip://u@[::1]:2102/MOUNT1", a, err)) << err;
  EXPECT_EQ(a.host, "::1");
  EXPECT_EQ(a.port, "2102");
  EXPECT_EQ(a.user, "u");
  EXPECT_EQ(rtcm::source_base_name(a), "moun");  // from the mountpoint, never a bracket
  ASSERT_TRUE(rtcm::parse_source("ntrip://[2001:db8::7]/M", a, err)) << err;
  EXPECT_EQ(a.port, "2101");
  for (const char* bad : {"tcp://::1:2101", "tcp://[::1:2101", "tcp://[::1]x:1"})
    EXPECT_FALSE(rtcm::parse_source(bad, a, err)) << bad;

  fake_server v6([](int fd, int) { stream_epochs(fd, 3); }, AF_INET6);
  if (v6.port == 0) GTEST_SKIP() << "no IPv6 loopback here";
  std::string dir = temp_dir();
  live_run run({"--status", "0", "tcp://[::1]:" + std::to_string(v6.port)}, dir, false, VANTRY_RTCM_BIN);
  std::string line;
  EXPECT_TRUE(run.read_line(5, line)) << read_file(run.err_path);
  ::kill(run.pid, SIGTERM);
  run.wait_for(10);
}

// What comes before the data is bounded in size and in time.
TEST(RtcmLive, AnswersBoundedInSizeAndTime) {
  std::string dir = temp_dir();
  {  // a source table that never ends: cut at 1 MiB, the first 20 mountpoints named
    fake_server caster([](int fd, int) {
      if (!send_all(fd, "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n")) return;
      for (long k = 0;; ++k)
        if (!send_all(fd, "STR;MP" + std::to_string(k) + ";x;RTCM 3.3;;2;GPS;NET;DEU;0;0;1;0;none;N;N;0;\r\n")) return;
    });
    auto t0 = clock_type::now();
    live_run run({"--stall", "2", "ntrip://127.0.0.1:" + std::to_string(caster.port) + "/NONE"}, dir, false,
                 VANTRY_RTCM_BIN);
    EXPECT_EQ(run.wait_for(20), 2);
    EXPECT_LT(since(t0), 10.0);
    std::string err = read_file(run.err_path);
    EXPECT_NE(err.find("no mountpoint NONE; it offers: MP0 MP1"), std::string::npos) << err.substr(0, 300);
    EXPECT_NE(err.find("MP19 ... ("), std::string::npos) << err.substr(0, 400);
    EXPECT_LT(err.size(), 1000u);
  }
  {  // a head a byte every half second: no whole answer in the stall time, an outage, retried
    fake_server caster([](int fd, int) {
      for (char c : std::string("ICY 200 OK\r\n"))
        if (!send_all(fd, std::string(1, c)))
          return;
        else
          sleep_s(0.5);
    });
    live_run run({"--stall", "1", "ntrip://127.0.0.1:" + std::to_string(caster.port) + "/SLOW"}, dir, false,
                 VANTRY_RTCM_BIN);
    sleep_s(5);
    ::kill(run.pid, SIGTERM);
    EXPECT_EQ(run.wait_for(10), 128 + SIGTERM);
    EXPECT_GE(caster.accepted.load(), 2) << "not retried";
    EXPECT_NE(read_file(run.err_path).find("no whole answer from the caster within 1 s; reconnecting"),
              std::string::npos)
        << read_file(run.err_path);
  }
}

// A mountpoint that streamed and is then no longer offered (its base went
// away: the caster answers with its source table) is an outage of that
// source, said once and retried, while the source beside it goes on.
TEST(RtcmLive, MountpointGoneIsAnOutageOfItsSource) {
  std::string dir = temp_dir();
  fake_server caster([](int fd, int nth) {
    if (nth == 0) {
      if (send_all(fd, "ICY 200 OK\r\n\r\n")) stream_epochs(fd, 2, 0.3);
      return;
    }
    send_all(fd,
             "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\nSTR;OTHER0;x;RTCM 3.3;;2;GPS;NET;DEU;0;0;1;0;"
             "none;N;N;0;\r\nENDSOURCETABLE\r\n");
  });
  fake_server healthy([](int fd, int) { stream_epochs(fd, 8); });
  live_run run({"--status", "0", "--station", "gone=ntrip://127.0.0.1:" + std::to_string(caster.port) + "/BASE0",
                "--station", "good=tcp://127.0.0.1:" + std::to_string(healthy.port)},
               dir, false, VANTRY_RTCM_BIN);
  std::string line;
  bool good = false;
  auto t0 = clock_type::now();
  while (since(t0) < 6 && run.read_line(6, line))
    if (record_fields(line + "\n")[0][3] == "good" && since(t0) > 4) good = true;
  EXPECT_TRUE(good) << "the healthy source did not go on: " << read_file(run.err_path);
  EXPECT_GE(caster.accepted.load(), 3) << "not retried";
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(run.wait_for(10), 128 + SIGTERM) << read_file(run.err_path);
  std::string err = read_file(run.err_path);
  // the outage is said once, by what began it (the connection lost), not at every answer of the caster
  EXPECT_EQ(err.find("no mountpoint BASE0"), std::string::npos) << err;
  size_t at = err.find("gone: ntrip://127.0.0.1:" + std::to_string(caster.port) + "/BASE0: connection lost");
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find("reconnecting", err.find("reconnecting", at) + 1), std::string::npos) << err;
}

// A stop signal ends the run although the next stage has stopped reading.
TEST(RtcmLive, StopSignalWhileOutputIsNotRead) {
  std::string dir = temp_dir();
  std::string big;
  for (uint32_t k = 0; k < 20000; ++k) big += frame(msm(1077, 432000000 + 1000 * k, false, gps_cells(k)));
  std::string path = dir + "/big.rtcm";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(big.data(), 1, big.size(), f);
  std::fclose(f);
  live_run run({"--quiet", "--date", "2026-12-18", path}, dir, false, VANTRY_RTCM_BIN);  // its output never read
  sleep_s(1);
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(run.wait_for(5), 128 + SIGTERM);
}

// A FIFO without a writer holds up no other source.
TEST(RtcmLive, FifoWithoutWriterHoldsNothingUp) {
  std::string dir = temp_dir(), fifo = dir + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fake_server healthy([](int fd, int) { stream_epochs(fd, 4); });
  live_run run({"--date", "2026-12-18", "--status", "0", "--station", "fifo=" + fifo, "--station",
                "good=tcp://127.0.0.1:" + std::to_string(healthy.port)},
               dir, false, VANTRY_RTCM_BIN);
  std::string line;
  EXPECT_TRUE(run.read_line(5, line)) << read_file(run.err_path);
  EXPECT_EQ(record_fields(line + "\n")[0][3], "good");
  // the FIFO's writer comes late, and its data are read as well
  int w = ::open(fifo.c_str(), O_WRONLY);
  std::string e = frame(msm(1077, 432000000, false, gps_cells()));
  EXPECT_EQ(::write(w, e.data(), e.size()), static_cast<ssize_t>(e.size()));
  ::close(w);
  bool fifo_seen = false;
  for (int k = 0; k < 12 && !fifo_seen && run.read_line(5, line); ++k)
    fifo_seen = record_fields(line + "\n")[0][3] == "fifo";
  EXPECT_TRUE(fifo_seen);
  ::kill(run.pid, SIGTERM);
  run.wait_for(10);
}

// One source is one station: given twice it is refused, and the names of
// every station are checked against every other's.
TEST(RtcmLive, OneSourceOneStation) {
  std::string dir = temp_dir();
  std::string f = dir + "/a.rtcm", g = dir + "/b.rtcm", h = dir + "/c.rtcm";
  for (const std::string& p : {f, g, h}) {
    FILE* x = std::fopen(p.c_str(), "wb");
    std::fclose(x);
  }
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--station", "aaaa=-", "--station", "bbbb=-"}, "is given twice"},
      {{"--station", "aaaa=" + f, "--station", "bbbb=" + dir + "/./a.rtcm"}, "is given twice"},
      {{"--station", "aaaa=tcp://Host:1", "--station", "bbbb=tcp://host:1"}, "is given twice"},
      {{"--station", "aaaa=tcp://127.0.0.1:1", "--station", "bbbb=tcp://localhost:1"}, "is given twice"},
      {{"--station", "aaaa=ntrip://[::1]:1/M", "--station", "bbbb=ntrip://LocalHost:1/M"}, "is given twice"},
      {{"--station", "s001=" + f, "--station", "s002=" + g, "--station", "s003=" + h}, "s00E"},
  };
  for (auto& c : cases) {
    std::vector<std::string> args{"--date", "2026-12-18"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = rtcm_run(args, "", dir);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// --status: one line per live source every S seconds: its state, what came
// since the last line, the age of its newest epoch.
TEST(RtcmLive, StatusLinesOfALiveSource) {
  fake_server src([](int fd, int) { stream_epochs(fd, 4, 0.5); });
  std::string dir = temp_dir();
  live_run run({"--status", "0.5", "--quiet", "tcp://127.0.0.1:" + std::to_string(src.port)}, dir, false,
               VANTRY_RTCM_BIN);
  std::string line;
  for (int n = 0; n < 12 && run.read_line(5, line); ++n) {
  }
  sleep_s(1);
  ::kill(run.pid, SIGTERM);
  run.wait_for(10);
  std::string err = read_file(run.err_path);
  size_t status_lines = 0;
  bool counted = false, aged = false;
  for (const std::string& l : lines_of(err)) {
    if (l.rfind("vantry-rtcm: status: 127. (tcp://127.0.0.1:", 0) != 0) continue;
    ++status_lines;
    counted |= l.find("streaming; 1 epochs, 3 records in the last 0.5 s") != std::string::npos ||
               l.find("streaming; 2 epochs, 6 records in the last 0.5 s") != std::string::npos;
    aged |= l.find(" s old; 0 outages (0 new)") != std::string::npos;
  }
  EXPECT_GE(status_lines, 3u) << err;
  EXPECT_TRUE(counted) << err;
  EXPECT_TRUE(aged) << err;
}
