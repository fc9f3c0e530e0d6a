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
#include <map>
#include <set>
#include <thread>

#include "fake_server.h"
#include "rtcm_frames.h"
#include "rtcm_run.h"

using namespace vantry::test;

namespace {

constexpr double c_light = 299792458.0;
constexpr double lambda_l1 = c_light / 1575.42e6, lambda_l2 = c_light / 1227.60e6, lambda_e5a = c_light / 1176.45e6;

// A RINEX 3 observation file taken apart: (epoch, satellite, type) to the
// value's text and its loss-of-lock indicator.
struct obs_value {
  std::string value;
  char lli = ' ';
};
using obs_map = std::map<std::tuple<std::string, std::string, std::string>, obs_value>;

obs_map read_rinex3(const std::string& text) {
  obs_map out;
  std::map<char, std::vector<std::string>> types;
  std::vector<std::string> lines = lines_of(text);
  size_t i = 0;
  char sys = 0;
  for (; i < lines.size() && lines[i].find("END OF HEADER") == std::string::npos; ++i) {
    const std::string& l = lines[i];
    if (l.find("SYS / # / OBS TYPES") == std::string::npos) continue;
    if (l[0] != ' ') sys = l[0];
    for (size_t k = 7; k + 3 <= 58 && k + 3 <= l.size(); k += 4)
      if (l[k] != ' ') types[sys].push_back(l.substr(k, 3));
  }
  std::string epoch;
  for (++i; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.empty()) continue;
    if (l[0] == '>') {
      epoch = l.substr(2, 27);
      continue;
    }
    std::string sat = l.substr(0, 3);
    const auto& ts = types[sat[0]];
    for (size_t k = 0; k < ts.size(); ++k) {
      size_t at = 3 + 16 * k;
      if (at + 14 > l.size()) break;
      std::string v = l.substr(at, 14);
      if (v.find_first_not_of(' ') == std::string::npos) continue;
      obs_value o{v, at + 14 < l.size() ? l[at + 14] : ' '};
      out[{epoch, sat, ts[k]}] = o;
    }
  }
  return out;
}

bool lli(const obs_map& m, const std::string& epoch, const std::string& sat, const std::string& type) {
  auto it = m.find({epoch, sat, type});
  return it != m.end() && it->second.lli != ' ' && ((it->second.lli - '0') & 1);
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

struct planted {
  std::string sat;
  std::vector<std::pair<const char*, double>> steps;  // signal, metres
  std::vector<std::string> phases;                    // the record's phase types
};

// The slips of the test, from epoch `from` of the Septentrio recording on:
// (1,0), (9,7) and (5,5) cycles on three GPS satellites (L2L stepped with
// L2W), (0,1) on a Galileo one.
std::vector<planted> slips() {
  return {
      {"G08", {{"1C", lambda_l1}}, {"L1C", "L2W"}},
      {"G30", {{"1C", 9 * lambda_l1}, {"2W", 7 * lambda_l2}, {"2L", 7 * lambda_l2}}, {"L1C", "L2W"}},
      {"G27", {{"1C", 5 * lambda_l1}, {"2W", 5 * lambda_l2}, {"2L", 5 * lambda_l2}}, {"L1C", "L2W"}},
      {"E05", {{"5Q", lambda_e5a}}, {"L1C", "L5Q"}},
  };
}

std::string plant(const std::string& bytes, size_t from) {
  std::vector<std::string> epochs = epochs_of(bytes);
  std::string out;
  for (size_t e = 0; e < epochs.size(); ++e) {
    for (auto m : messages_of(epochs[e])) {
      if (e >= from)
        for (const planted& p : slips()) {
          char sys = rtcm::system_of_type(type_of(m));
          if (sys != p.sat[0]) continue;
          for (auto& [code, metres] : p.steps) m = with_phase_step(m, std::stoi(p.sat.substr(1)), code, metres);
        }
      out += frame(m);
    }
  }
  return out;
}

// A fake NTRIP caster: answers a request for any mountpoint and sends the
// bytes, epoch by epoch, once the test says go.
struct fake_caster {
  std::atomic<bool> go{false};
  std::vector<std::string> epochs;
  std::unique_ptr<fake_server> server;
  explicit fake_caster(const std::string& bytes) : epochs(epochs_of(bytes)) {
    server = std::make_unique<fake_server>([this](int fd, int nth) {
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
        if (::send(fd, e.data(), e.size(), MSG_NOSIGNAL) < 0) return;
        usleep(5000);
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
    EXPECT_EQ(it->second.value, v.value);
    EXPECT_EQ(it->second.lli, v.lli);
    ++compared;
  }
  EXPECT_GT(compared, 5000);
}
