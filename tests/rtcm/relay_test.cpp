// vantry-rtcm relaying the screened stream: slips planted into a real
// recording's phases leave with their lock times restarted, what the filter
// held never leaves, and the stream reaches real clients (rtklib's str2str
// and convbin) through the TCP port, the caster and a push.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "caster.h"
#include "fake_server.h"
#include "planted.h"
#include "rinex3.h"
#include "rtcm_frames.h"
#include "rtcm_run.h"

using namespace vantry::test;

namespace {

using obs_map = rinex_map;

bool lli(const obs_map& m, const std::string& epoch, const std::string& sat, const std::string& type) {
  auto it = m.find({epoch, sat, type});
  return it != m.end() && (it->second.second & 1);
}

bool has(const obs_map& m, const std::string& epoch, const std::string& sat, const std::string& type) {
  return m.count({epoch, sat, type}) > 0;
}

// convbin's RINEX 3.04 of an RTCM 3 file.
obs_map convbin_of(const std::string& path, const std::string& dir) {
  run_result r = run_program("/bin/sh",
                             {"-c", "convbin -r rtcm3 -tr 2018/07/14 12:00:00 -v 3.04 -o conv.obs " + path +
                                        " > /dev/null 2>&1; cat conv.obs"},
                             "", dir);
  return read_rinex3(r.out);
}

// The epochs of a RINEX map, in order.
std::vector<std::string> epochs_in(const obs_map& m) {
  std::set<std::string> s;
  for (auto& [k, v] : m) s.insert(std::get<0>(k));
  return {s.begin(), s.end()};
}

// A fake NTRIP caster: answers a request for any mountpoint and sends the
// bytes, epoch by epoch (`pause` microseconds apart), once the test says go.
struct fake_caster {
  std::atomic<bool> go{false};
  std::vector<std::string> epochs;
  std::unique_ptr<fake_server> server;
  explicit fake_caster(const std::string& bytes, unsigned pause = 5000) : epochs(epochs_of(bytes)) {
    server = std::make_unique<fake_server>([this, pause](int fd, int nth) {
      if (nth > 0) return;  // one stream: a reconnection gets nothing
      char b[2048];
      std::string req;
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t r = ::recv(fd, b, sizeof b, 0);
        if (r <= 0) return;
        req.append(b, static_cast<size_t>(r));
      }
      const char ok[] = "ICY 200 OK\r\n";
      if (::send(fd, ok, sizeof ok - 1, MSG_NOSIGNAL) < 0) return;
      while (!go && !server->done) usleep(10000);
      for (const std::string& e : epochs) {
        if (!send_all(fd, e)) return;
        usleep(pause);
      }
      while (!server->done) usleep(10000);
    });
  }
};

}  // namespace

// Slips planted into the phases of a real recording, its lock-time
// indicators untouched, as a receiver that missed them sends it: in the
// relayed stream, decoded by rtklib's convbin, the lock time restarts at
// the slip (LLI set), where the planted stream shows nothing.  Before the
// slips, every observation is as the recording's own screened stream has
// it; a signal vantry does not screen (GPS L2L) passes as it came.
TEST(Relay, PlantedSlipsLeaveWithTheirLockTimesRestarted) {
  std::string data = data_dir("rtcm");
  if (data.empty()) GTEST_SKIP() << "no real RTCM recordings (set VANTRY_DATA)";
  if (!have_program("convbin")) GTEST_SKIP() << "no convbin (Debian rtklib)";
  std::string dir = temp_dir();
  const size_t slip_epoch = 30;
  std::string recording = read_file(data + "/sept.rtcm");
  {
    std::ofstream f(dir + "/planted.rtcm", std::ios::binary);
    f << plant(recording, slip_epoch);
  }
  std::vector<std::string> args{"--date", "2018-07-14", "--screen", "--quiet", "--accepted", "/dev/null"};
  auto relay = [&](const std::string& in, const std::string& out) {
    std::vector<std::string> a = args;
    for (const std::string& s : {std::string("--rtcm-out"), out, in}) a.push_back(s);
    run_result r = rtcm_run(a, "", dir);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  relay("planted.rtcm", "relayed.rtcm");
  relay(data + "/sept.rtcm", "screened.rtcm");
  obs_map raw = convbin_of("planted.rtcm", dir), relayed = convbin_of("relayed.rtcm", dir),
          screened = convbin_of("screened.rtcm", dir);
  // the slips' epoch and the next, found by their second of the day
  std::vector<long> sods;
  epochs_of(recording, &sods);
  ASSERT_GT(sods.size(), slip_epoch + 10);
  std::string at, next;
  for (const std::string& e : epochs_in(raw)) {
    long sod = std::stol(e.substr(11, 2)) * 3600 + std::stol(e.substr(14, 2)) * 60 + std::stol(e.substr(17, 2));
    if (sod == sods[slip_epoch]) at = e;
    if (sod == sods[slip_epoch] + 1) next = e;
  }
  ASSERT_FALSE(at.empty() || next.empty());
  for (const planted& p : slips()) {
    for (const std::string& type : p.phases) {
      EXPECT_FALSE(lli(raw, at, p.sat, type) || lli(raw, next, p.sat, type)) << p.sat << " " << type;
      EXPECT_TRUE(lli(relayed, at, p.sat, type) || lli(relayed, next, p.sat, type)) << p.sat << " " << type;
      EXPECT_TRUE(has(raw, at, p.sat, type));
    }
    if (p.sat[0] == 'G') {  // L2L is no signal of the record
      EXPECT_FALSE(lli(relayed, at, p.sat, "L2L") || lli(relayed, next, p.sat, "L2L")) << p.sat;
      EXPECT_EQ(has(relayed, at, p.sat, "L2L"), has(raw, at, p.sat, "L2L")) << p.sat;
    }
  }
  // before the slips, what leaves is what the recording's own relay sends
  long compared = 0;
  for (auto& [key, v] : screened) {
    if (std::get<0>(key) >= at) continue;
    auto it = relayed.find(key);
    ASSERT_NE(it, relayed.end()) << std::get<0>(key) << " " << std::get<1>(key) << " " << std::get<2>(key);
    EXPECT_EQ(it->second, v);
    ++compared;
  }
  EXPECT_GT(compared, 5000);
}

namespace {

bool wait_until(const std::function<bool()>& f, double seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    if (f()) return true;
    usleep(20000);
  }
  return f();
}

size_t file_size(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  return f ? static_cast<size_t>(f.tellg()) : 0;
}

// What one run of the relay on a file sends: the bytes every client of the
// same stream must get.
std::string relayed_file(const std::string& recording, const std::string& dir) {
  {
    std::ofstream f(dir + "/in.rtcm", std::ios::binary);
    f << recording;
  }
  run_result r = rtcm_run({"--date", "2018-07-14", "--screen", "--quiet", "--accepted", "/dev/null", "--rtcm-out",
                           "want.rtcm", "--station", "SEPT=in.rtcm"},
                          "", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return read_file(dir + "/want.rtcm");
}

// A raw request to a caster, and all it answers until it closes (or 2 s).
std::string ask(int port, const std::string& request) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && send_all(s, request)) {
    timeval tv{2, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char b[4096];
    ssize_t r;
    while ((r = ::recv(s, b, sizeof b, 0)) > 0) got.append(b, static_cast<size_t>(r));
  }
  ::close(s);
  return got;
}

}  // namespace

// The planted recording from a fake caster, through the relay, to rtklib's
// str2str as an NTRIP client of the caster and as a client of the TCP
// port: each gets exactly what the relay sends for the recording as a file
// (a recording replayed through a caster takes --date).  The caster's
// source table lists the station; a login it asks for is kept.
TEST(Relay, RealClientsReadTheScreenedStream) {
  std::string data = data_dir("rtcm");
  if (data.empty()) GTEST_SKIP() << "no real RTCM recordings (set VANTRY_DATA)";
  if (!have_program("str2str")) GTEST_SKIP() << "no str2str (Debian rtklib)";
  std::signal(SIGPIPE, SIG_IGN);
  std::string dir = temp_dir();
  std::string recording = plant(read_file(data + "/sept.rtcm"), 30);
  std::string want = relayed_file(recording, dir);
  ASSERT_GT(want.size(), 90000u);
  setenv("VANTRY_TEST_CASTER_PASSWORD", "rover-secret", 1);
  fake_caster src(recording);
  int caster = free_port(), port = free_port();
  background v = start_program(VANTRY_RTCM_BIN,
                               {"--date", "2018-07-14", "--screen", "--accepted", "accepted", "--station",
                                "SEPT=ntrip://127.0.0.1:" + std::to_string(src.server->port) + "/PLANT", "--caster",
                                "127.0.0.1:" + std::to_string(caster), "--caster-user", "rover",
                                "--caster-password-env", "VANTRY_TEST_CASTER_PASSWORD", "--serve",
                                "tcp://127.0.0.1:" + std::to_string(port), "--rtcm-out", "relayed.rtcm"},
                               dir, "relay");
  ASSERT_TRUE(wait_until([&] { return listening(caster) && listening(port); }, 5));
  background a = start_program(
      "str2str",
      {"-in", "ntrip://rover:rover-secret@127.0.0.1:" + std::to_string(caster) + "/SEPT", "-out", "file://caster.rtcm"},
      dir, "a");
  background b = start_program(
      "str2str", {"-in", "tcpcli://127.0.0.1:" + std::to_string(port), "-out", "file://port.rtcm"}, dir, "b");
  // a wrong password, the source table, a mountpoint it does not have
  std::string refused =
      ask(caster, "GET /SEPT HTTP/1.0\r\nAuthorization: Basic " + std::string("cm92ZXI6bm8=") + "\r\n\r\n");
  EXPECT_EQ(refused.rfind("HTTP/1.0 401", 0), 0u) << refused;
  sleep_s(1);  // both clients connected
  src.go = true;
  EXPECT_TRUE(wait_until([&] { return file_size(dir + "/relayed.rtcm") >= want.size(); }, 20));
  sleep_s(1.5);  // str2str writes its file out
  std::string table = ask(caster, "GET / HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n\r\n");
  EXPECT_NE(table.find("Content-Type: gnss/sourcetable"), std::string::npos) << table;
  EXPECT_NE(table.find("STR;SEPT;SEPT;RTCM 3.3;"), std::string::npos) << table;
  EXPECT_NE(table.find(";B;N;"), std::string::npos) << table;  // basic authentication
  EXPECT_NE(table.find("1077("), std::string::npos) << table;
  EXPECT_EQ(table.find("STR;SEPT;SEPT;RTCM 3.3;" + std::string(";;;;;")), std::string::npos);
  EXPECT_EQ(ask(caster, "GET /NOPE HTTP/1.1\r\nNtrip-Version: Ntrip/2.0\r\n\r\n").rfind("HTTP/1.1 404", 0), 0u);
  for (background* c : {&a, &b}) {
    c->signal(SIGTERM);
    c->wait();
  }
  v.signal(SIGTERM);
  v.wait();
  EXPECT_EQ(read_file(dir + "/relayed.rtcm"), want);
  EXPECT_EQ(read_file(dir + "/caster.rtcm"), want) << read_file(dir + "/a.err");
  EXPECT_EQ(read_file(dir + "/port.rtcm"), want) << read_file(dir + "/b.err");
  EXPECT_EQ(read_file(dir + "/relay.err").find("rover-secret"), std::string::npos);
}

namespace {

// A caster that takes pushed streams, NTRIP 2 POST (chunked) or NTRIP 1
// SOURCE: each connection's request and data kept; the first connection is
// closed after `cut` bytes of data, as a caster that goes away.
struct push_sink {
  size_t cut;
  std::mutex mu;
  std::vector<std::string> requests, data;
  std::unique_ptr<fake_server> server;
  explicit push_sink(size_t cut_) : cut(cut_), requests(4), data(4) {
    server = std::make_unique<fake_server>([this](int fd, int nth) {
      if (nth >= 4) return;
      char b[8192];
      std::string req;
      size_t end;
      while ((end = req.find("\r\n\r\n")) == std::string::npos) {
        ssize_t r = ::recv(fd, b, sizeof b, 0);
        if (r <= 0) return;
        req.append(b, static_cast<size_t>(r));
      }
      bool v1 = req.rfind("SOURCE ", 0) == 0;
      if (!send_all(fd, v1 ? "ICY 200 OK\r\n" : "HTTP/1.1 200 OK\r\nNtrip-Version: Ntrip/2.0\r\n\r\n")) return;
      rtcm::chunk_decoder d;
      rtcm::byte_buffer got;
      auto take = [&](const char* p, size_t n) {
        std::lock_guard<std::mutex> lock(mu);
        if (v1) {
          data[static_cast<size_t>(nth)].append(p, n);
        } else {
          got.clear();
          rtcm::dechunk(d, reinterpret_cast<const uint8_t*>(p), n, got);
          data[static_cast<size_t>(nth)].append(got.begin(), got.end());
        }
      };
      {
        std::lock_guard<std::mutex> lock(mu);
        requests[static_cast<size_t>(nth)] = req.substr(0, end + 4);
      }
      take(req.data() + end + 4, req.size() - end - 4);
      for (;;) {
        {
          std::lock_guard<std::mutex> lock(mu);
          if (nth == 0 && data[0].size() >= cut) return;
        }
        ssize_t r = ::recv(fd, b, sizeof b, 0);
        if (r <= 0) return;
        take(b, static_cast<size_t>(r));
      }
    });
  }
  std::string of(size_t i) {
    std::lock_guard<std::mutex> lock(mu);
    return data[i];
  }
};

}  // namespace

// A push to a caster that goes away after its first bytes is made again
// (one message for the outage), and goes on with the stream as it is then;
// a client of the TCP port that stops reading is dropped with a message
// while the stream and the push go on.  NTRIP 2 POST, then NTRIP 1 SOURCE.
TEST(Relay, PushesComeBackAndSlowClientsAreDropped) {
  std::string data = data_dir("rtcm");
  if (data.empty()) GTEST_SKIP() << "no real RTCM recordings (set VANTRY_DATA)";
  std::signal(SIGPIPE, SIG_IGN);
  std::string dir = temp_dir();
  std::string recording = read_file(data + "/week-rollover-STR17.rtcm3");
  std::string want = relayed_file(recording, dir);
  ASSERT_GT(want.size(), 2000000u);
  setenv("VANTRY_TEST_PUSH_PASSWORD", "push-secret", 1);
  for (int version : {2, 1}) {
    std::string vdir = temp_dir();
    fake_caster src(recording, 2000);
    push_sink sink(20000);
    int port = free_port();
    std::vector<std::string> args{"--date",
                                  "2018-07-14",
                                  "--screen",
                                  "--accepted",
                                  "/dev/null",
                                  "--station",
                                  "SEPT=ntrip://127.0.0.1:" + std::to_string(src.server->port) + "/STR17",
                                  "--push",
                                  "ntrip://base@127.0.0.1:" + std::to_string(sink.server->port) + "/SEPT1",
                                  "--push-password-env",
                                  "VANTRY_TEST_PUSH_PASSWORD",
                                  "--serve",
                                  "tcp://127.0.0.1:" + std::to_string(port),
                                  "--rtcm-out",
                                  "relayed.rtcm"};
    if (version == 1) args.push_back("--ntrip1");
    background v = start_program(VANTRY_RTCM_BIN, args, vdir, "relay");
    ASSERT_TRUE(wait_until([&] { return listening(port) && sink.server->accepted > 0; }, 5));
    int slow = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    ::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    sleep_s(0.3);
    src.go = true;
    EXPECT_TRUE(wait_until([&] { return file_size(vdir + "/relayed.rtcm") >= want.size(); }, 30)) << version;
    sleep_s(0.5);
    v.signal(SIGTERM);
    v.wait();
    ::close(slow);
    EXPECT_EQ(read_file(vdir + "/relayed.rtcm"), want) << version;
    std::string err = read_file(vdir + "/relay.err");
    EXPECT_NE(err.find("stopped reading"), std::string::npos) << err;
    EXPECT_NE(err.find("trying again"), std::string::npos) << err;
    EXPECT_NE(err.find("connected again"), std::string::npos) << err;
    EXPECT_EQ(err.find("push-secret"), std::string::npos);
    // the first connection from the start, the second from where the stream was then
    std::string first = sink.of(0), second = sink.of(1);
    EXPECT_GE(first.size(), 20000u);
    EXPECT_EQ(want.compare(0, first.size(), first), 0) << version;
    EXPECT_GT(second.size(), 100000u) << version;
    EXPECT_EQ(want.compare(want.size() - second.size(), second.size(), second), 0) << version;
    std::string req = sink.requests[0];
    if (version == 2) {
      EXPECT_EQ(req.rfind("POST /SEPT1 HTTP/1.1\r\n", 0), 0u) << req;
      EXPECT_NE(req.find("Authorization: Basic " + rtcm::base64("base:push-secret")), std::string::npos) << req;
      EXPECT_NE(req.find("Transfer-Encoding: chunked"), std::string::npos) << req;
    } else {
      EXPECT_EQ(req.rfind("SOURCE push-secret /SEPT1\r\n", 0), 0u) << req;
    }
  }
}

// What the relay takes out and flags, decoded by convbin, against what
// vantry-rinex --screen does to convbin's RINEX of the stream as it came:
// the same removals and loss-of-lock flags, except that nothing waits in
// flight, so a held epoch's signals are taken out (its codes with its
// phases), and a slip the file flags at a held epoch is flagged at the
// link's next epoch sent.  On the planted recording and on the Trimble one.
TEST(Relay, TakesOutAndFlagsWhatTheScreenedFileDoes) {
  std::string data = data_dir("rtcm");
  if (data.empty()) GTEST_SKIP() << "no real RTCM recordings (set VANTRY_DATA)";
  if (!have_program("convbin")) GTEST_SKIP() << "no convbin (Debian rtklib)";
  std::string dir = temp_dir();
  {
    std::ofstream f(dir + "/planted.rtcm", std::ios::binary);
    f << plant(read_file(data + "/sept.rtcm"), 30);
  }
  for (const std::string& in : {dir + "/planted.rtcm", data + "/trimble.rtcm"}) {
    run_result r = rtcm_run(
        {"--date", "2018-07-14", "--screen", "--quiet", "--accepted", "/dev/null", "--rtcm-out", "relayed.rtcm", in},
        "", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    obs_map relayed = convbin_of("relayed.rtcm", dir);
    obs_map raw = convbin_of(in, dir);  // (its RINEX left in conv.obs)
    run_result s = run_program(VANTRY_RINEX_BIN,
                               {"--screen", "--quiet", "--interval", "1", "-o", "screened.obs", "conv.obs"}, "", dir);
    ASSERT_EQ(s.status, 0) << s.err;
    obs_map screened = read_rinex3(read_file(dir + "/screened.obs"));
    std::vector<std::string> epochs = epochs_in(raw);
    auto flagged = [&](const obs_map& m, const std::tuple<std::string, std::string, std::string>& k) {
      auto it = m.find(k);
      return it != m.end() && lli(m, std::get<0>(k), std::get<1>(k), std::get<2>(k)) &&
             !lli(raw, std::get<0>(k), std::get<1>(k), std::get<2>(k));
    };
    long removals = 0, flags = 0, moved = 0, withheld = 0;
    for (size_t e = 0; e < epochs.size(); ++e) {
      for (auto it = raw.lower_bound({epochs[e], "", ""}); it != raw.end() && std::get<0>(it->first) == epochs[e];
           ++it) {
        const auto& k = it->first;
        const std::string& sat = std::get<1>(k);
        const std::string& type = std::get<2>(k);
        bool phase = type[0] == 'L';
        if (!screened.count(k)) {  // taken out of the file: out of the stream too
          EXPECT_FALSE(relayed.count(k)) << epochs[e] << " " << sat << " " << type;
          ++removals;
          continue;
        }
        if (!relayed.count(k)) {
          ++withheld;
          if (!phase || !flagged(screened, k)) continue;
          // flagged in the file at the held epoch: at the next epoch sent
          size_t n = e + 1;
          while (n < epochs.size() && !relayed.count({epochs[n], sat, type})) ++n;
          EXPECT_TRUE(n < epochs.size() && flagged(relayed, {epochs[n], sat, type}))
              << epochs[e] << " " << sat << " " << type;
          ++moved;
          continue;
        }
        if (!phase) continue;
        bool file_flag = flagged(screened, k), relay_flag = flagged(relayed, k);
        if (file_flag) {
          EXPECT_TRUE(relay_flag) << epochs[e] << " " << sat << " " << type;
          ++flags;
        } else if (relay_flag) {
          // only a slip the file flagged at an epoch the stream withheld just before
          bool explained = false;
          for (size_t p = e; p-- > 0 && !relayed.count({epochs[p], sat, type});)
            explained |= flagged(screened, {epochs[p], sat, type});
          EXPECT_TRUE(explained) << epochs[e] << " " << sat << " " << type;
        }
      }
    }
    EXPECT_GT(withheld, 0) << in;
    if (in == dir + "/planted.rtcm") {
      EXPECT_GE(flags, 8);
      EXPECT_GE(moved, 8);
    } else {
      EXPECT_GT(removals, 0);
    }
  }
}
