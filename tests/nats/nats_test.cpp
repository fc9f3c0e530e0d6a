// vantry-nats: station tokens, the partition rule and table, records as
// messages, events given their stations; then a real nats-server with
// JetStream, started by the tests: a network of 300 stations through three
// workers, workers killed or stopped past their lease and succeeded from
// their checkpoints, a damaged checkpoint, the server restarted while
// records are published and screened, the partition limits.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nats/nats.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "io/fdwrite.h"
#include "io/reader.h"
#include "main/checkpoint.h"
#include "main/config.h"
#include "main/state.h"
#include "partitions.h"
#include "record_text.h"
#include "resume.h"
#include "support/harness.h"

namespace {

using vantry::test::background;
using vantry::test::lines_of;
using vantry::test::read_file;
using vantry::test::run_program;
using vantry::test::start_program;
using vantry::test::temp_dir;

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The station of a record line (its fourth value).
std::string station_of_record(const std::string& line) {
  std::istringstream in(line);
  std::string w;
  for (int i = 0; i < 4; ++i) in >> w;
  return w;
}

std::string sorted_lines(const std::string& text) {
  std::vector<std::string> v = lines_of(text);
  std::sort(v.begin(), v.end());
  std::string s;
  for (auto& l : v) s += l + "\n";
  return s;
}

// Whether every line of part is among the lines of whole (as many times).
bool holds_lines(const std::string& whole, const std::string& part) {
  std::multiset<std::string> w;
  for (auto& l : lines_of(whole)) w.insert(l);
  for (auto& l : lines_of(part)) {
    auto it = w.find(l);
    if (it == w.end()) return false;
    w.erase(it);
  }
  return true;
}

std::string sim(const std::vector<std::string>& args) {
  std::string dir = temp_dir();
  auto r = run_program(VANTRY_SIM_BIN, args, "", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// vantry on a record stream: its output and its log.
std::pair<std::string, std::string> plain_vantry(const std::string& records, const std::string& interval = "30") {
  std::string dir = temp_dir();
  auto r = vantry::test::run_binary({interval}, records, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return {r.out, read_file(dir + "/vantry.log")};
}

}  // namespace

TEST(NatsNames, StationTokensRoundTripAndStaySubjectTokens) {
  struct {
    const char* name;
    const char* token;
  } cases[] = {
      {"wtzr", "wtzr"},   {"ab  ", "ab"},  {"a.b*", "a%2Eb%2A"}, {"a b", "a%20b"},
      {"x>%", "x%3E%25"}, {"    ", "%20"}, {"AJ_E", "AJ_E"},     {"s-01", "s-01"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(nats_stage::station_token(c.name), c.token) << c.name;
    std::string back;
    ASSERT_TRUE(nats_stage::token_station(c.token, back)) << c.token;
    std::string want = c.name;
    while (!want.empty() && want.back() == ' ') want.pop_back();
    EXPECT_EQ(back, want) << c.token;
  }
  std::string out;
  for (const char* bad : {"", "a.b", "a*", "%2", "%zz", "%4", "abcde"})
    EXPECT_FALSE(nats_stage::token_station(bad, out)) << bad;
}

TEST(NatsNames, UnattributedEventsCannotMeetAStation) {
  // PREFIX.events.unknown takes the lines no station can be settled for; no
  // station of at most four characters has that token
  std::string name;
  EXPECT_FALSE(nats_stage::token_station("unknown", name));
}

TEST(NatsPartitions, HashRuleAsDocumented) {
  // FNV-1a, 32 bits, over the four characters blank-filled
  EXPECT_EQ(nats_stage::fnv1a("wtzr"), 0xa066cd12u);
  EXPECT_EQ(nats_stage::fnv1a("s001"), 0x14c8a379u);
  EXPECT_EQ(nats_stage::fnv1a("ab"), 0x30d5235au);
  EXPECT_EQ(nats_stage::fnv1a("ab  "), 0x30d5235au);
  EXPECT_EQ(nats_stage::hashed_partition("wtzr", 3), 3);
  EXPECT_EQ(nats_stage::hashed_partition("s001", 3), 1);
  // 300 generated names spread over three partitions, none near its limit
  std::map<int, int> count;
  char name[8];
  for (int i = 1; i <= 300; ++i) {
    std::snprintf(name, sizeof name, "s%03d", i);
    int p = nats_stage::hashed_partition(name, 3);
    ASSERT_TRUE(p >= 1 && p <= 3);
    ++count[p];
  }
  for (auto [p, n] : count) EXPECT_TRUE(n > 60 && n < nats_stage::stations_per_partition) << p << ": " << n;
}

TEST(NatsPartitions, TableIsCheckedLineByLine) {
  std::string dir = temp_dir();
  std::string full;
  char line[16];
  for (int i = 1; i <= 121; ++i) full += (std::snprintf(line, sizeof line, "t%03d 2\n", i), line);
  struct {
    std::string text, error;  // error "" : the table is good
  } cases[] = {
      {"# a network\nwtzr 1\nabcd 2  # comment\n\n  ajac\t1\n", ""},
      {"wtzr\n", ":1: a line holds a station and its partition, found one item"},
      {"wtzr 1\nabcd 2 3\n", ":2: a line holds a station and its partition, found more than two"},
      {"wtzrx 1\n", ":1: station \"wtzrx\": a station name has 1 to 4 characters"},
      {"wtzr 0\n", ":1: partition \"0\" of station wtzr is not a whole number from 1 on"},
      {"wtzr -1\n", "is not a whole number from 1 on"},
      {"wtzr 1x\n", "is not a whole number from 1 on"},
      {"wtzr 1\nwtzr 2\n", ":2: station wtzr is listed twice"},
      {full, ":121: station t121 would be station 121 of partition 2 (one vantry holds 120)"},
  };
  for (auto& c : cases) {
    write_file(dir + "/table", c.text);
    nats_stage::partition_table t;
    std::string err;
    bool ok = nats_stage::read_table(dir + "/table", t, err);
    if (c.error.empty()) {
      EXPECT_TRUE(ok) << err;
      EXPECT_EQ(t.of.size(), 3u);
      EXPECT_EQ(t.of["ajac"], 1);
      EXPECT_EQ(t.highest, 2);
    } else {
      EXPECT_FALSE(ok) << c.text;
      EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
  }
  nats_stage::partition_table t;
  std::string err;
  EXPECT_FALSE(nats_stage::read_table(dir + "/missing", t, err));
  EXPECT_NE(err.find("cannot be read"), std::string::npos);
}

// A worker's checkpoint: the filter's state and the worker's own table
// back as they were; refused whole when damaged or made with another
// interval, the state then untouched.
TEST(NatsCheckpoint, PartitionStateRoundTripsAndIsRefusedWhole) {
  auto made = [](const char* interval) {
    vantry::filter_config cfg;
    EXPECT_TRUE(vantry::interval_of_argument(interval, cfg.interval));
    return vantry::make_filter(cfg, {});
  };
  auto filter = made("30");
  filter->st.nsta = 3;
  filter->links.rec[3][7].nobs = 42;
  filter->links.rec[3][7].xion[2] = 0.125;
  nats_stage::partition_progress p;
  p.partition = 1;
  p.stream_created = 1766000000123456789;
  p.seq = 981;
  p.newest = 24209003000;
  p.last_epoch = {{17, 24209003000}, {99, 24209002970}};
  // a station's count (an earlier build's publisher) and a publisher's
  // series of the partition's messages
  const uint64_t series = 0x1234567890abcdefu | nats_stage::order_series;
  p.order = {{0x41424344u, {0x9e3779b97f4a7c15u, 7}}, {series, {0x1234567890abcdefu, 12345}}};
  std::vector<unsigned char> bytes = nats_stage::save_partition(*filter, p);
  const nats_stage::partition_place here{1, p.stream_created};

  auto back = made("30");
  nats_stage::partition_progress q;
  std::string why;
  ASSERT_EQ(nats_stage::load_partition(*back, q, bytes, here, why), nats_stage::refusal::none) << why;
  EXPECT_EQ(back->links.rec[3][7].nobs, 42);
  EXPECT_EQ(back->links.rec[3][7].xion[2], 0.125);
  EXPECT_EQ(q.seq, 981u);
  EXPECT_EQ(q.newest, 24209003000);
  EXPECT_EQ(q.last_epoch, p.last_epoch);
  ASSERT_EQ(q.order.size(), 2u);
  EXPECT_EQ(q.order[0x41424344u].run, 0x9e3779b97f4a7c15u);
  EXPECT_EQ(q.order[0x41424344u].last, 7u);
  EXPECT_EQ(q.order[series].run, 0x1234567890abcdefu);
  EXPECT_EQ(q.order[series].last, 12345u);
  EXPECT_TRUE(q.order_kept);

  // the earlier format, without the stations' counts, loads: the counts
  // are then not known
  {
    size_t worker_part = 8 + 5 * 8 + 16 * p.last_epoch.size();
    std::vector<unsigned char> two(bytes.begin(), bytes.begin() + long(worker_part));
    two[7] = '2';
    uint64_t sum = vantry::checksum64(two.data(), two.size());
    two.insert(two.end(), reinterpret_cast<unsigned char*>(&sum), reinterpret_cast<unsigned char*>(&sum) + 8);
    two.insert(two.end(), bytes.begin() + long(worker_part + 8 + 24 * p.order.size() + 8), bytes.end());
    auto older = made("30");
    nats_stage::partition_progress o;
    ASSERT_EQ(nats_stage::load_partition(*older, o, two, here, why), nats_stage::refusal::none) << why;
    EXPECT_EQ(older->links.rec[3][7].nobs, 42);
    EXPECT_EQ(o.seq, 981u);
    EXPECT_TRUE(o.order.empty());
    EXPECT_FALSE(o.order_kept);
  }

  struct refusal {
    const char* interval;
    size_t flip;  // a byte changed, or none
    const char* says;
  };
  for (const refusal& c :
       {refusal{"30", 40, "worker's part of the checkpoint is damaged"},
        refusal{"30", bytes.size() - 10, "checkpoint is damaged"}, refusal{"1", SIZE_MAX, "another interval"}}) {
    std::vector<unsigned char> b = bytes;
    if (c.flip != SIZE_MAX) b[c.flip] ^= 1;
    auto other = made(c.interval);
    nats_stage::partition_progress r;
    r.seq = 5;
    EXPECT_EQ(nats_stage::load_partition(*other, r, b, here, why), nats_stage::refusal::unusable) << c.says;
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_EQ(other->links.rec[3][7].nobs, 0) << c.says;
    EXPECT_EQ(r.seq, 5u);
  }

  // made by something else, its check sums right: counts and slots outside
  // the tables, another partition's or stream's, the earlier format
  struct forged {
    const char* name;
    std::function<void(vantry::vantry_state&, nats_stage::partition_progress&)> change;
    nats_stage::partition_place at;
    nats_stage::refusal kind;
    const char* says;
  } cases[] = {
      {"stations", [](auto& f, auto&) { f.st.nsta = -5; }, here, nats_stage::refusal::unusable, "-5 stations"},
      {"last station", [](auto& f, auto&) { f.st.last = 300; }, here, nats_stage::refusal::unusable,
       "last station slot"},
      {"epochs", [](auto& f, auto&) { f.st.nsta = 2, f.links.rec[2][9].nobs = -100; }, here,
       nats_stage::refusal::unusable, "an arc of -100 epochs"},
      {"pending", [](auto& f, auto&) { f.st.nsta = 2, f.links.rec[2][9].ipend = 7; }, here,
       nats_stage::refusal::unusable, "pending jump flag 7"},
      {"restart", [](auto& f, auto&) { f.st.nsta = 2, f.links.rec[2][9].ncause = 99; }, here,
       nats_stage::refusal::unusable, "an arc restart of no known cause"},
      {"partition", [](auto&, auto& g) { g.partition = 2; }, here, nats_stage::refusal::unusable,
       "the checkpoint of partition 2"},
      {"stream", [](auto&, auto&) {}, nats_stage::partition_place{1, 1766000000999999999},
       nats_stage::refusal::other_stream, "the stream now was made at"},
  };
  for (auto& c : cases) {
    auto f = made("30");
    nats_stage::partition_progress g = p;
    c.change(*f, g);
    std::vector<unsigned char> b = nats_stage::save_partition(*f, g);
    auto into = made("30");
    nats_stage::partition_progress r;
    EXPECT_EQ(nats_stage::load_partition(*into, r, b, c.at, why), c.kind) << c.name;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(into->st.nsta, 0) << c.name;
    EXPECT_EQ(r.seq, 0u) << c.name;
  }
  std::vector<unsigned char> old = bytes;
  old[7] = '1';
  auto into = made("30");
  nats_stage::partition_progress r;
  EXPECT_EQ(nats_stage::load_partition(*into, r, old, here, why), nats_stage::refusal::unusable);
  EXPECT_NE(why.find("format 1"), std::string::npos) << why;
}

TEST(NatsRecords, MessageReadsBackAsTheSameRecordInVantry) {
  // values chosen for their last bits: the message must give vantry's
  // reader the very doubles the upstream stage wrote
  const double reals[][4] = {
      {0.1, -0.0, 1e308, 5e-324},
      {123456789.123456789, -20000000.000000004, 2.2250738585072014e-308, 1.7976931348623157e308},
      {__builtin_inf(), -__builtin_inf(), 21345678.9012, -3.0e-5},
  };
  std::string text;
  std::vector<vantry::obs_record> recs;
  for (auto& v : reals) {
    vantry::obs_record r = vantry::test::make_rec("ab", "G12", 7, 86399, v[0], v[1], v[2], v[3], -3, 366);
    r.iyy = 24;
    r.ipass[0] = 45, r.ipass[1] = -1, r.ipass[2] = 2147483647, r.ipass[3] = -2147483647 - 1;
    char buf[nats_stage::record_text_cap];
    size_t n = nats_stage::format_record(r, buf);
    text.append(buf, n);
    recs.push_back(r);
    vantry::obs_record back;
    ASSERT_TRUE(nats_stage::parse_record(buf, n, back)) << std::string(buf, n);
    EXPECT_EQ(std::memcmp(back.sta, r.sta, 4), 0);
    EXPECT_EQ(std::memcmp(back.code, r.code, 3), 0);
    EXPECT_EQ(std::memcmp(&back.l1, &r.l1, 4 * sizeof(double)), 0) << std::string(buf, n);
    EXPECT_EQ(back.ipass[3], r.ipass[3]);
  }
  auto rd = std::make_unique<vantry::record_reader>();
  vantry::open_reader(*rd, vantry::test::memory_fd(text));
  for (const vantry::obs_record& r : recs) {
    vantry::obs_record got;
    ASSERT_EQ(vantry::read_record(*rd, got), vantry::read_status::record) << rd->error;
    EXPECT_EQ(std::memcmp(&got.l1, &r.l1, 4 * sizeof(double)), 0);
    EXPECT_EQ(got.isod, r.isod);
    EXPECT_EQ(got.idoy, r.idoy);
    EXPECT_EQ(got.iarc_in, r.iarc_in);
    EXPECT_EQ(got.ipass[2], r.ipass[2]);
  }
  close(rd->fd);
  vantry::obs_record no;
  for (const char* bad : {"", "24 1 2 ab G12 7 1 2 3\n", "24 1 2 abcde G12 7 1 2 3 4 0 0 0 0 0\n",
                          "24 1 2 ab G12 7 1 2 3 x 0 0 0 0 0\n", "24 1 2 ab G12 7 1 2 3 4 0 0 0 0 0 9\n"})
    EXPECT_FALSE(nats_stage::parse_record(bad, std::strlen(bad), no)) << bad;
}

// ---- with a real server ----

namespace {

bool have_server() { return std::system("command -v nats-server > /dev/null 2>&1") == 0; }

// nats-server with JetStream on a free loopback port, its store in dir.
struct nats_server {
  std::string dir;
  int port = vantry::test::free_port();
  background proc;
  int starts = 0;
  explicit nats_server(const std::string& d) : dir(d) { start(); }
  ~nats_server() { stop(); }
  void start() {
    proc = start_program("nats-server", {"-js", "-a", "127.0.0.1", "-p", std::to_string(port), "-sd", dir + "/store"},
                         dir, "server" + std::to_string(++starts));
    for (int i = 0; i < 500 && !vantry::test::listening(port); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(vantry::test::listening(port)) << read_file(proc.err_path);
  }
  void stop(int sig = SIGTERM) {
    proc.signal(sig);
    proc.wait();
  }
  std::string url() const { return "nats://127.0.0.1:" + std::to_string(port); }
};

// Three nats-server nodes with JetStream clustered on loopback, each with a
// configuration of its own (routes to the other two).
struct nats_cluster {
  std::string dir;
  int port[3], route[3];
  background proc[3];
  int starts = 0;
  explicit nats_cluster(const std::string& d) : dir(d) {
    for (int i = 0; i < 3; ++i) port[i] = vantry::test::free_port(), route[i] = vantry::test::free_port();
    for (int i = 0; i < 3; ++i) {
      std::string routes;
      for (int j = 0; j < 3; ++j)
        if (j != i) {
          if (!routes.empty()) routes += ", ";
          routes += "nats://127.0.0.1:";
          routes += std::to_string(route[j]);
        }
      write_file(dir + "/n" + std::to_string(i) + ".conf",
                 "server_name: n" + std::to_string(i) + "\nlisten: 127.0.0.1:" + std::to_string(port[i]) +
                     "\njetstream { store_dir: \"" + dir + "/store" + std::to_string(i) + "\" }\n" +
                     "cluster { name: vantry, listen: 127.0.0.1:" + std::to_string(route[i]) + ", routes: [" + routes +
                     "] }\n");
    }
    for (int i = 0; i < 3; ++i) start(i);
  }
  ~nats_cluster() {
    for (int i = 0; i < 3; ++i) stop(i);
  }
  void start(int i) {
    proc[i] = start_program("nats-server", {"-c", dir + "/n" + std::to_string(i) + ".conf"}, dir,
                            "node" + std::to_string(i) + "-" + std::to_string(++starts));
    for (int k = 0; k < 500 && !vantry::test::listening(port[i]); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  void stop(int i, int sig = SIGTERM) {
    if (!proc[i].running()) return;
    proc[i].signal(sig);
    proc[i].wait();
  }
  std::string url() const {
    std::string u;
    for (int i = 0; i < 3; ++i) {
      if (i > 0) u += ",";
      u += "nats://127.0.0.1:";
      u += std::to_string(port[i]);
    }
    return u;
  }
};

std::vector<std::string> with_server(const nats_server& s, std::vector<std::string> args) {
  args.insert(args.begin() + 1, {"--server", s.url()});
  return args;
}

vantry::test::run_result nats(const nats_server& s, const std::vector<std::string>& args, const std::string& input,
                              const std::string& dir) {
  return run_program(VANTRY_NATS_BIN, with_server(s, args), input, dir);
}

background nats_background(const nats_server& s, const std::vector<std::string>& args, const std::string& dir,
                           const std::string& tag, const std::string& in_path = "") {
  return start_program(VANTRY_NATS_BIN, with_server(s, args), dir, tag, in_path);
}

// station -> partition, from the server
std::map<std::string, int> placement(const nats_server& s, const std::string& dir) {
  auto r = nats(s, {"partitions"}, "", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, int> out;
  std::istringstream in(r.out);
  std::string st;
  int p;
  while (in >> st >> p) out[st] = p;
  return out;
}

std::string records_of(const std::string& records, const std::set<std::string>& stations) {
  std::string out;
  for (const std::string& l : lines_of(records))
    if (stations.count(station_of_record(l))) out += l + "\n";
  return out;
}

// Whether each record is later than its link's last one (the simulator
// repeats the odd epoch on purpose; a worker, as vantry, drops the repeat).
std::vector<bool> later_on_their_links(const std::vector<std::string>& lines) {
  std::vector<bool> later;
  std::map<std::string, long> newest;
  for (const std::string& l : lines) {
    std::istringstream in(l);
    std::string w[6];
    for (auto& x : w) in >> x;
    long t = std::stol(w[1]) * 86400 + std::stol(w[2]);
    auto [it, fresh] = newest.try_emplace(w[3] + " " + w[5], t);
    later.push_back(fresh || t > it->second);
    if (later.back()) it->second = t;
  }
  return later;
}

// Every record published (but the simulator's repeats) in the traces of the
// workers of partitions 1 to n exactly once.
void expect_each_record_screened_once(const std::vector<std::string>& lines, const std::string& dir, int n) {
  std::vector<bool> later = later_on_their_links(lines);
  std::multiset<std::string> handed;
  for (int p = 1; p <= n; ++p)
    for (auto& l : lines_of(read_file(dir + "/trace" + std::to_string(p)))) handed.insert(l);
  long missing = 0, twice = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!later[i]) continue;
    vantry::obs_record r;
    auto rd = std::make_unique<vantry::record_reader>();
    vantry::open_reader(*rd, vantry::test::memory_fd(lines[i] + "\n"));
    EXPECT_EQ(vantry::read_record(*rd, r), vantry::read_status::record);
    close(rd->fd);
    char buf[nats_stage::record_text_cap];
    std::string text(buf, nats_stage::format_record(r, buf) - 1);  // the trace's line, without its end
    size_t k = handed.count(text);
    missing += k == 0;
    twice += k > 1;
  }
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(twice, 0);
}

// A relay on loopback between clients and a server that can cut every
// connection through it at once, as a network failing between a client and
// a server that goes on running: for a moment before the cut nothing
// reaches the clients (what the server sends then is on its way), then
// every connection is dropped with what was on its way, and a client's
// next connection goes through again.
struct cutting_relay {
  int to_port, listen_fd = -1, port = 0;
  std::atomic<bool> done{false};
  std::atomic<int> cuts{0};
  std::thread t;
  explicit cutting_relay(int server_port) : to_port(server_port) {
    listen_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listen_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_fd, 16) != 0 ||
        getsockname(listen_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("relay socket");
    port = ntohs(a.sin_port);
    t = std::thread([this] { run(); });
  }
  ~cutting_relay() {
    done = true;
    t.join();
    close(listen_fd);
  }
  std::string url() const { return "nats://127.0.0.1:" + std::to_string(port); }
  void cut() {
    int k = cuts;
    ++cuts;
    while (cuts_done < k + 1 && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // From now on what the server sends is lost (read and thrown away),
  // while what the clients send still goes through, until the cut.
  void lose() { losing = true; }
  void cut_losses() {
    cut();
    losing = false;
  }

 private:
  std::atomic<int> cuts_done{0};
  std::atomic<bool> losing{false};
  void run() {
    std::vector<std::pair<int, int>> pairs;  // client, server
    auto drop_all = [&] {
      for (auto [c, v] : pairs) close(c), close(v);
      pairs.clear();
    };
    auto stalled_since = std::chrono::steady_clock::time_point{};
    while (!done) {
      bool stalled = cuts_done < cuts;
      if (stalled && stalled_since == std::chrono::steady_clock::time_point{})
        stalled_since = std::chrono::steady_clock::now();
      if (stalled && std::chrono::steady_clock::now() - stalled_since > std::chrono::milliseconds(300)) {
        drop_all();
        ++cuts_done;
        stalled_since = {};
        continue;
      }
      std::vector<pollfd> fds{{listen_fd, POLLIN, 0}};
      for (auto [c, v] : pairs) fds.push_back({c, POLLIN, 0}), fds.push_back({v, short(stalled ? 0 : POLLIN), 0});
      if (poll(fds.data(), fds.size(), 5) <= 0) continue;
      std::vector<size_t> gone;
      for (size_t i = 0; i < pairs.size(); ++i)
        for (int side = 0; side < 2; ++side) {
          if (!(fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          int from = side == 0 ? pairs[i].first : pairs[i].second, to = side == 0 ? pairs[i].second : pairs[i].first;
          char b[65536];
          ssize_t n = read(from, b, sizeof b);
          if (n > 0 && side == 1 && losing) continue;
          if (n <= 0 || !vantry::write_all(to, b, size_t(n))) {
            gone.push_back(i);
            break;
          }
        }
      for (size_t k = gone.size(); k-- > 0;) {
        close(pairs[gone[k]].first), close(pairs[gone[k]].second);
        pairs.erase(pairs.begin() + long(gone[k]));
      }
      if (fds[0].revents & POLLIN) {
        int c = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        int v = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(to_port));
        if (c >= 0 && connect(v, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
          // what is read goes on at once, as through a router (no delay of
          // small writes for an acknowledgement)
          int one = 1;
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          setsockopt(v, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          pairs.emplace_back(c, v);
        } else {
          if (c >= 0) close(c);
          close(v);
        }
      }
    }
    drop_all();
  }
};

long lines_in(const std::string& path) {
  std::string t = read_file(path);
  return long(std::count(t.begin(), t.end(), '\n'));
}

}  // namespace

TEST(NatsNetwork, ThreeWorkersScreenWhatOneVantryPerPartitionWould) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "300", "--epochs", "30", "--seed", "17"});
  std::vector<background> workers;
  for (int p = 1; p <= 3; ++p)
    workers.push_back(nats_background(
        server,
        // idle for 10 s: the first station of a partition may be placed
        // seconds after the workers start, on a loaded machine
        {"screen", "--partition", std::to_string(p), "--interval", "30", "--idle", "10", "--events-every", "0.2"}, dir,
        "worker" + std::to_string(p)));
  auto pub = nats(server, {"publish", "--partitions", "3"}, records, dir);
  ASSERT_EQ(pub.status, 0) << pub.err;
  for (auto& w : workers) EXPECT_EQ(w.wait(), 0) << read_file(w.err_path);

  std::map<std::string, int> where = placement(server, dir);
  ASSERT_EQ(where.size(), 300u);
  // a partition's records of an epoch go as one message, in pieces of at
  // most 60 KiB: at least a message per partition and epoch, and at most
  // one more for every 60 KiB less a record's room
  std::set<std::string> partition_epochs;
  for (const std::string& l : lines_of(records)) {
    std::istringstream in(l);
    std::string y, d, sod, station;
    in >> y >> d >> sod >> station;
    partition_epochs.insert(std::to_string(where[station]) + " " + y + " " + d + " " + sod);
  }
  size_t head = pub.err.find(std::to_string(lines_of(records).size()) +
                             " records of 300 stations published and acknowledged in ");
  ASSERT_NE(head, std::string::npos) << pub.err;
  long messages = std::stol(pub.err.substr(pub.err.find(" in ", head) + 4));
  EXPECT_GE(messages, long(partition_epochs.size())) << pub.err;
  EXPECT_LE(messages, long(partition_epochs.size() + records.size() / (60 * 1024 - 400))) << pub.err;
  std::string logs;
  for (int p = 1; p <= 3; ++p) {
    std::set<std::string> stations;
    for (auto& [st, q] : where)
      if (q == p) stations.insert(st);
    ASSERT_FALSE(stations.empty());
    auto [out, log] = plain_vantry(records_of(records, stations));
    ASSERT_FALSE(out.empty());
    std::string ev = dir + "/events" + std::to_string(p);
    auto sub =
        nats(server, {"subscribe", "--partition", std::to_string(p), "--from-start", "--idle", "1.5", "--events", ev},
             "", dir);
    ASSERT_EQ(sub.status, 0) << sub.err;
    EXPECT_TRUE(sub.out == out) << "partition " << p << ": " << lines_of(sub.out).size() << " screened lines, "
                                << lines_of(out).size() << " from vantry";
    // the events: lines of the partition's log, each with its station
    EXPECT_TRUE(holds_lines(log, read_file(ev))) << "events of partition " << p;
    EXPECT_EQ(read_file(dir + "/partition-" + std::to_string(p) + "/vantry.log"), log);
    logs += log;
  }
  // and every line of the three logs once, with the few unsettled ones
  auto every = nats(server, {"subscribe", "--from-start", "--idle", "1.5", "--events", dir + "/events"}, "", dir);
  ASSERT_EQ(every.status, 0) << every.err;
  EXPECT_TRUE(sorted_lines(read_file(dir + "/events")) == sorted_lines(logs));
  // one station alone, as the next stage of a pipeline reads it: its lines,
  // and its event lines, each with its own record's station (pending lines,
  // which name none in the log, included), as vantry gives them for that
  // station's records alone
  std::string one = where.begin()->first;
  auto sub =
      nats(server, {"subscribe", "--from-start", "--idle", "1.5", "--events", dir + "/one.events", one}, "", dir);
  auto [one_out, one_log] = plain_vantry(records_of(records, {one}));
  EXPECT_EQ(sub.out, one_out);
  EXPECT_EQ(read_file(dir + "/one.events"), one_log);
}

// A reader that does not keep up: the subscriber waits on its standard
// output while more lines are kept in the stream than a client may hold
// for a subscription (65 536 messages); every line still arrives, in order.
TEST(NatsNetwork, SlowReaderOfTheResultsLosesNoLine) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "50", "--epochs", "120", "--seed", "23"});
  auto worker = nats_background(server, {"screen", "--partition", "1", "--interval", "30", "--idle", "3"}, dir, "w");
  auto pub = nats(server, {"publish", "--partitions", "1"}, records, dir);
  ASSERT_EQ(pub.status, 0) << pub.err;
  ASSERT_EQ(worker.wait(), 0) << read_file(worker.err_path);
  std::string want = plain_vantry(records).first;
  ASSERT_GT(lines_of(want).size(), 70000u);
  // the reader sleeps before it takes anything, then reads slowly
  std::string cmd = std::string(VANTRY_NATS_BIN) + " subscribe --server " + server.url() +
                    " --from-start --idle 3 | (sleep 4; while IFS= read -r l; do printf '%s\\n' \"$l\"; done) > " +
                    dir + "/slow.out";
  auto slow = run_program("/bin/sh", {"-c", cmd}, "", dir);
  ASSERT_EQ(slow.status, 0) << slow.err;
  std::string got = read_file(dir + "/slow.out");
  EXPECT_EQ(lines_of(got).size(), lines_of(want).size());
  EXPECT_TRUE(got == want) << "the slow reader's lines differ from vantry's";
}

// subscribe --from-start while the server is killed and started again
// under it, three times: each line once, in order, as one vantry wrote them.
TEST(NatsNetwork, SubscriberAcrossServerRestartsTakesEachLineOnce) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "50", "--epochs", "120", "--seed", "29"});
  auto worker = nats_background(server, {"screen", "--partition", "1", "--interval", "30", "--idle", "2"}, dir, "w");
  auto pub = nats(server, {"publish", "--partitions", "1"}, records, dir);
  ASSERT_EQ(pub.status, 0) << pub.err;
  ASSERT_EQ(worker.wait(), 0) << read_file(worker.err_path);
  std::string want = plain_vantry(records).first;
  // a slow reader holds the subscriber back while the server goes and comes
  std::string cmd = std::string(VANTRY_NATS_BIN) + " subscribe --server " + server.url() +
                    " --from-start --idle 4 2> " + dir +
                    "/sub.err | (sleep 1; n=0; while IFS= read -r l; do printf "
                    "'%s\\n' \"$l\"; n=$((n + 1)); [ $((n % 4000)) -ne 0 ] || sleep 0.3; done) > " +
                    dir + "/sub.out";
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (int k = 0; k < 3; ++k) {
      server.stop(SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      server.start();
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
  });
  auto sub = run_program("/bin/sh", {"-c", cmd}, "", dir);
  killer.join();
  ASSERT_EQ(sub.status, 0) << sub.err << read_file(dir + "/sub.err");
  std::string got = read_file(dir + "/sub.out");
  EXPECT_EQ(lines_of(got).size(), lines_of(want).size()) << read_file(dir + "/sub.err");
  EXPECT_TRUE(got == want) << "the lines differ from vantry's";
}

// A record that reaches the worker after a later one of its link cannot be
// screened in time order: it is left out, and said to be, apart from the
// copies a redelivery brings (the simulator's repeated epochs among them).
TEST(NatsNetwork, RecordAfterALaterOneOfItsLinkIsSaid) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  std::vector<std::string> lines = lines_of(sim({"--stations", "abcd", "--epochs", "20", "--seed", "5"}));
  std::string records, held;
  for (const std::string& l : lines) {  // satellite 3's record of 300 s after its record of 330 s
    std::istringstream in(l);
    std::string w[6];
    for (auto& x : w) in >> x;
    if (w[2] == "300" && w[5] == "3") {
      held = l + "\n";
      continue;
    }
    records += l + "\n";
    if (w[2] == "330" && w[5] == "3") records += held;
  }
  ASSERT_FALSE(held.empty());
  auto pub = nats(server, {"publish", "--partitions", "1"}, records, dir);
  ASSERT_EQ(pub.status, 0) << pub.err;
  auto screen = nats(server, {"screen", "--partition", "1", "--interval", "30", "--idle", "2"}, "", dir);
  ASSERT_EQ(screen.status, 0) << screen.err;
  EXPECT_NE(screen.err.find("a record of abcd satellite 3 at 24-209 00300 came after a later one of its link"),
            std::string::npos)
      << screen.err;
  EXPECT_NE(screen.err.find("partition 1: 1 records came after a later one of their link and were left out"),
            std::string::npos)
      << screen.err;
}

// What the results stream holds: the screened lines and the event lines.
std::pair<std::string, std::string> results(const nats_server& server, const std::string& dir) {
  std::string ev = dir + "/results.events";
  auto sub = nats(server, {"subscribe", "--from-start", "--idle", "1.5", "--events", ev}, "", dir);
  EXPECT_EQ(sub.status, 0) << sub.err;
  return {sub.out, read_file(ev)};
}

// The results stream holds exactly the lines and event lines of vantry.
void expect_results(const nats_server& server, const std::string& dir, const std::string& out, const std::string& log) {
  auto [got, events] = results(server, dir);
  EXPECT_TRUE(got == out) << lines_of(got).size() << " lines stored, " << lines_of(out).size() << " from vantry";
  EXPECT_TRUE(events == log) << lines_of(events).size() << " event lines stored, " << lines_of(log).size()
                             << " in vantry's log";
}

// The first and the second half of a stream's records.
std::pair<std::string, std::string> halves(const std::string& records) {
  std::vector<std::string> lines = lines_of(records);
  std::string first, second;
  for (size_t i = 0; i < lines.size(); ++i) (i < lines.size() / 2 ? first : second) += lines[i] + "\n";
  return {first, second};
}

// A connection of the test's own to the server, with its JetStream context
// (js null when either failed), closed at the end of its scope.
struct js_session {
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  explicit js_session(const nats_server& server) {
    if (natsConnection_ConnectTo(&nc, server.url().c_str()) != NATS_OK ||
        natsConnection_JetStream(&js, nc, nullptr) != NATS_OK)
      js = nullptr;
  }
  ~js_session() {
    if (js != nullptr) jsCtx_Destroy(js);
    if (nc != nullptr) {
      natsConnection_Close(nc);
      natsConnection_Destroy(nc);
    }
  }
};

// The partition's checkpoint on the server: its head's words (tag, format,
// last record, bytes, chunks, generation, writer), empty when there is none;
// with damage, one byte of its first chunk is changed.
std::vector<std::string> checkpoint_head(const nats_server& server, bool damage = false) {
  js_session j(server);
  kvStore* kv = nullptr;
  kvEntry* head = nullptr;
  std::vector<std::string> words;
  if (j.js != nullptr && js_KeyValue(&kv, j.js, "VANTRY_CHECKPOINTS") == NATS_OK &&
      kvStore_Get(&head, kv, "P1") == NATS_OK) {
    std::istringstream h(kvEntry_ValueString(head));
    for (std::string w; h >> w;) words.push_back(w);
    kvEntry_Destroy(head);
  }
  kvEntry* chunk = nullptr;
  std::string key = words.size() > 5 ? "P1." + words[5] + ".0" : "";
  if (damage && !key.empty() && kvStore_Get(&chunk, kv, key.c_str()) == NATS_OK) {
    std::string data(static_cast<const char*>(kvEntry_Value(chunk)), size_t(kvEntry_ValueLen(chunk)));
    kvEntry_Destroy(chunk);
    data[data.size() / 2] ^= 0x10;
    uint64_t rev = 0;
    EXPECT_EQ(kvStore_Put(&rev, kv, key.c_str(), data.data(), int(data.size())), NATS_OK);
  }
  if (kv != nullptr) kvStore_Destroy(kv);
  return words;
}

// Write lines into a publisher's FIFO in parts, with a pause after each
// (faults land while records are coming); false when the publisher stopped
// reading.
bool feed_in_parts(int fd, const std::vector<std::string>& lines, size_t parts, int pause_ms) {
  size_t per_part = lines.size() / parts + 1;
  for (size_t i = 0; i < lines.size(); i += per_part) {
    std::string part;
    for (size_t j = i; j < std::min(lines.size(), i + per_part); ++j) part += lines[j] + "\n";
    if (!vantry::write_all(fd, part.data(), part.size())) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
  }
  return true;
}

// A partition's lines and events in the results stream are those of one
// vantry on the records its worker screened (its trace, in dir/traceP);
// subscribe runs vantry-nats with the arguments given.
template <class Run>
void expect_partition_is_one_vantry(Run subscribe, const std::string& dir, int p) {
  auto [out, log] = plain_vantry(read_file(dir + "/trace" + std::to_string(p)));
  std::string ev = dir + "/events" + std::to_string(p);
  auto sub = subscribe({"subscribe", "--partition", std::to_string(p), "--from-start", "--idle", "2", "--events", ev});
  EXPECT_TRUE(sub.out == out) << "partition " << p << ": " << lines_of(sub.out).size() << " lines stored, "
                              << lines_of(out).size() << " from vantry";
  EXPECT_TRUE(read_file(ev) == log) << "events of partition " << p;
}

// Wait until a worker's trace holds at least n records (or it ended).
void wait_for_trace(const std::string& path, long n, background& w) {
  for (int i = 0; i < 4000 && lines_in(path) < n && w.running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

std::vector<std::string> worker_args(const std::string& dir, int k, std::vector<std::string> more) {
  std::vector<std::string> a = {"screen",
                                "--partition",
                                "1",
                                "--interval",
                                "30",
                                "--lease",
                                "1",
                                "--ack-wait",
                                "2",
                                "--checkpoint",
                                "0.3",
                                "--trace",
                                dir + "/trace" + std::to_string(k),
                                "--dir",
                                dir + "/w" + std::to_string(k)};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// Workers killed at moments drawn at random, each successor going on from
// the last checkpoint: the results are those of one vantry that ran
// through, not a line missing, doubled or different.
TEST(NatsNetwork, WorkersKilledAtRandomLeaveTheResultsOfOneUninterruptedRun) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "12", "--epochs", "480", "--seed", "23"});
  auto pub = nats(server, {"publish"}, records, dir);
  ASSERT_EQ(pub.status, 0) << pub.err;
  // each worker killed at a moment drawn between 0 and 0.25 s after it has
  // stored a checkpoint of its own (one comes every 0.3 s), so at any point
  // of its work
  std::mt19937 draw(23);
  int kills = 3;
  for (int k = 1; k <= kills; ++k) {
    std::vector<std::string> before = checkpoint_head(server);
    background w = nats_background(server, worker_args(dir, k, {}), dir, "worker" + std::to_string(k));
    for (int i = 0; i < 2000 && w.running(); ++i) {
      std::vector<std::string> now = checkpoint_head(server);
      // a checkpoint of its own: the last record named has moved on (its
      // claim of the head names the one before's)
      if (now.size() > 6 && now[4] != "0" && (before.size() < 3 || now[2] != before[2])) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(draw)));
    ASSERT_TRUE(w.running()) << "worker " << k << " ended before it was killed: " << read_file(w.err_path);
    w.signal(SIGKILL);
    EXPECT_EQ(w.wait(), 128 + SIGKILL) << read_file(w.err_path);
    if (k > 1) {
      EXPECT_NE(read_file(w.err_path).find("goes on from its checkpoint"), std::string::npos) << read_file(w.err_path);
    }
  }
  background last = nats_background(server, worker_args(dir, kills + 1, {"--idle", "3"}), dir, "last");
  ASSERT_EQ(last.wait(), 0) << read_file(last.err_path);
  EXPECT_NE(read_file(last.err_path).find("goes on from its checkpoint"), std::string::npos);

  auto [out, log] = plain_vantry(records);
  expect_results(server, dir, out, log);
}

// A worker stopped past its lease and then continued: its successor has the
// partition, and the stopped one ends without a stale line.
TEST(NatsNetwork, WorkerStoppedPastItsLeasePublishesNothingStale) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "12", "--epochs", "240", "--seed", "31"});
  long total = long(lines_of(records).size());
  auto [first, second] = halves(records);
  ASSERT_EQ(nats(server, {"publish"}, first, dir).status, 0);
  background a = nats_background(server, worker_args(dir, 1, {}), dir, "a");
  wait_for_trace(dir + "/trace1", total / 8, a);
  a.signal(SIGSTOP);
  background b = nats_background(server, worker_args(dir, 2, {"--idle", "4"}), dir, "b");
  wait_for_trace(dir + "/trace2", 100, b);
  ASSERT_EQ(nats(server, {"publish"}, second, dir).status, 0);
  wait_for_trace(dir + "/trace2", total / 2, b);
  a.signal(SIGCONT);
  EXPECT_EQ(a.wait(), 5) << read_file(a.err_path);
  EXPECT_NE(read_file(a.err_path).find("stopping without publishing more"), std::string::npos) << read_file(a.err_path);
  ASSERT_EQ(b.wait(), 0) << read_file(b.err_path);

  auto [out, log] = plain_vantry(records);
  expect_results(server, dir, out, log);
}

// A checkpoint damaged on the server is refused, said, and the successor
// starts new arcs after the records it held.
TEST(NatsNetwork, DamagedCheckpointIsRefusedAndArcsStartAnew) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "6", "--epochs", "120", "--seed", "41"});
  auto [first, second] = halves(records);
  ASSERT_EQ(nats(server, {"publish"}, first, dir).status, 0);
  background a = nats_background(server, worker_args(dir, 1, {"--idle", "2"}), dir, "a");
  ASSERT_EQ(a.wait(), 0) << read_file(a.err_path);

  // one byte of the stored state changed
  std::vector<std::string> head = checkpoint_head(server, true);
  ASSERT_GE(head.size(), 7u);
  std::string seq = head[2];

  ASSERT_EQ(nats(server, {"publish"}, second, dir).status, 0);
  background b = nats_background(server, worker_args(dir, 2, {"--idle", "2"}), dir, "b");
  ASSERT_EQ(b.wait(), 0) << read_file(b.err_path);
  EXPECT_NE(read_file(b.err_path).find("the checkpoint of partition 1 is refused: the checkpoint is damaged"),
            std::string::npos)
      << read_file(b.err_path);
  EXPECT_NE(read_file(b.err_path).find("new arcs start after record " + seq), std::string::npos);
  auto [out1, log1] = plain_vantry(first);
  auto [out2, log2] = plain_vantry(second);
  expect_results(server, dir, out1 + out2, log1 + log2);
}

// The server restarted while records are published: a message lost with
// the connection is sent again after later ones were stored, and the
// worker screens each station's records in the order published all the
// same (a later message waits for the earlier one of its station).
TEST(NatsNetwork, ServerRestartedWhilePublishingLosesAndRepeatsNothing) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "20", "--epochs", "300", "--seed", "29"});
  std::vector<std::string> lines = lines_of(records);
  std::string fifo = dir + "/records";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  background pub = nats_background(server, {"publish", "--ack-wait", "1"}, dir, "publish", fifo);
  int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // records written for about two seconds; the server goes down after half
  // a second and comes back half a second later (while it is away the
  // publisher stops reading, and the writes here wait)
  std::thread restart([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server.start();
  });
  EXPECT_TRUE(feed_in_parts(fd, lines, 100, 20)) << "the publisher stopped reading";
  close(fd);
  restart.join();
  ASSERT_EQ(pub.wait(), 0) << read_file(pub.err_path);
  std::string err = read_file(pub.err_path);
  EXPECT_NE(err.find("lost; reconnecting"), std::string::npos) << err;
  EXPECT_NE(err.find(std::to_string(lines.size()) + " records of 20 stations published and acknowledged"),
            std::string::npos)
      << err;

  // what the stream holds, station by station: every record once, and in
  // order (after the loss nothing runs ahead until the server stores again)
  auto screen = nats(
      server, {"screen", "--partition", "1", "--interval", "30", "--idle", "2", "--trace", dir + "/trace"}, "", dir);
  ASSERT_EQ(screen.status, 0) << screen.err;
  auto key = [](const std::string& l) {
    std::istringstream in(l);
    std::string w[6];
    for (auto& x : w) in >> x;
    return w[3] + " " + w[0] + " " + w[1] + " " + w[2] + " " + w[5];
  };
  std::map<std::string, size_t> rank;
  std::map<std::string, std::vector<std::string>> want, got;
  std::vector<bool> later = later_on_their_links(lines);  // the worker drops the simulator's repeats
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    rank[key(l)] = rank.size();
    if (later[i]) want[station_of_record(l)].push_back(key(l));
  }
  for (auto& l : lines_of(read_file(dir + "/trace"))) got[station_of_record(l)].push_back(key(l));
  long steps_back = 0;
  for (auto& [station, keys] : want) {
    std::vector<std::string>& g = got[station];
    for (size_t j = 1; j < g.size(); ++j) steps_back += rank[g[j]] < rank[g[j - 1]];
    std::vector<std::string> a = keys, b = g;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_TRUE(a == b) << station << ": " << keys.size() << " published, " << g.size() << " in the stream";
  }
  if (HasFailure()) std::fprintf(stderr, "%s", read_file(pub.err_path).c_str());
  EXPECT_EQ(steps_back, 0) << screen.err << read_file(pub.err_path);
}

// Messages stored out of the order published (as after a loss of the
// connection, one sent again after later ones were stored): each waits for
// the one before it in its series; one that never comes is waited for
// --order-wait seconds, said, and the later ones go on without it; a copy
// of one screened is dropped.  The series is a publisher's messages of the
// partition, each an epoch of several stations, or, from an earlier
// build's publisher (whose messages may still wait in a stream), one
// station's.
TEST(NatsNetwork, MessagesAreScreenedInTheOrderPublished) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  struct series_case {
    const char* stations;
    const char* header;
    const char* run;  // the series' name in the header
    const char* said;
  };
  for (const series_case& c :
       {series_case{"abcd", "Vantry-Count", "pub-test-1.0",
                    "station abcd: 1 earlier message of its publisher did not come within 1 s; the later ones are "
                    "screened without it (left out if it comes)"},
        series_case{"abcd,efgh", "Vantry-Series", "pub-test-2.P1",
                    "vantry-nats screen: 1 earlier message of a publisher did not come within 1 s; the later ones "
                    "are screened without it (left out if it comes)"}}) {
    SCOPED_TRACE(c.header);
    std::string dir = temp_dir();
    nats_server server(dir);
    std::vector<std::string> lines = lines_of(sim({"--stations", c.stations, "--epochs", "8", "--seed", "13"}));
    auto sod = [](const std::string& l) {
      std::istringstream in(l);
      std::string w[3];
      for (auto& x : w) in >> x;
      return w[2];
    };
    std::vector<std::string> epochs;  // the records of each epoch, as one message
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i == 0 || sod(lines[i]) != sod(lines[i - 1])) epochs.emplace_back();
      epochs.back() += lines[i] + "\n";
    }
    ASSERT_EQ(epochs.size(), 8u);
    // the first epoch through publish (the stations placed, the stream made)
    ASSERT_EQ(nats(server, {"publish", "--partitions", "1"}, epochs[0], dir).status, 0);
    {
      js_session j(server);
      ASSERT_NE(j.js, nullptr);
      std::string subject = std::strcmp(c.header, "Vantry-Count") == 0
                                ? nats_stage::obs_subject(nats_stage::names{}, 1, "abcd")
                                : nats_stage::obs_group_subject(nats_stage::names{}, 1);
      // a later run of a publisher: its messages 1 to 7 are epochs 1 to 7;
      // stored as 2 1 4 6 5 2 7 (3 never comes, 2 comes twice)
      for (int n : {2, 1, 4, 6, 5, 2, 7}) {
        natsMsg* m = nullptr;
        const std::string& e = epochs[size_t(n)];
        ASSERT_EQ(natsMsg_Create(&m, subject.c_str(), nullptr, e.data(), int(e.size())), NATS_OK);
        ASSERT_EQ(natsMsgHeader_Set(m, c.header, (std::string(c.run) + " " + std::to_string(n)).c_str()), NATS_OK);
        jsPubAck* pa = nullptr;
        ASSERT_EQ(js_PublishMsg(&pa, j.js, m, nullptr, nullptr), NATS_OK);
        jsPubAck_Destroy(pa);
        natsMsg_Destroy(m);
      }
    }
    auto screen = nats(server,
                       {"screen", "--partition", "1", "--interval", "30", "--idle", "1", "--order-wait", "1", "--trace",
                        dir + "/trace"},
                       "", dir);
    ASSERT_EQ(screen.status, 0) << screen.err;
    std::vector<std::string> order;
    for (const std::string& l : lines_of(read_file(dir + "/trace")))
      if (order.empty() || order.back() != sod(l)) order.push_back(sod(l));
    std::vector<std::string> want;
    for (size_t e : {0, 1, 2, 4, 5, 6, 7}) want.push_back(sod(epochs[e]));
    EXPECT_EQ(order, want) << screen.err;
    EXPECT_EQ(lines_of(read_file(dir + "/trace")).size(), lines.size() - lines_of(epochs[3]).size());
    EXPECT_NE(screen.err.find(c.said), std::string::npos) << screen.err;
    EXPECT_NE(screen.err.find("5 messages came before an earlier one of their series and waited for it; 1 never came"),
              std::string::npos)
        << screen.err;
  }
}

// On a cluster of three nodes, with three copies of every stream and
// bucket: nodes killed one after the other while records are published and
// screened, then started again.  Every record is screened once, and each
// partition's results are one vantry's on the records its worker screened.
// (The workers wait 20 s without records before they end: while the cluster
// chooses leaders the publisher may place no station for several seconds.)
TEST(NatsNetwork, ClusterNodesKilledWhileScreeningLoseNothing) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::signal(SIGPIPE, SIG_IGN);
  std::string dir = temp_dir();
  nats_cluster cluster(dir);
  auto on = [&](std::vector<std::string> args) {
    args.insert(args.begin() + 1, {"--server", cluster.url(), "--replicas", "3"});
    return args;
  };
  // the cluster ready: JetStream answers once it has a leader
  vantry::test::run_result ready;
  for (int k = 0; k < 100; ++k) {
    ready = run_program(VANTRY_NATS_BIN, on({"status"}), "", dir);
    if (ready.err.find("JetStream") == std::string::npos && ready.err.find("cannot") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::string records = sim({"--nstations", "20", "--epochs", "240", "--seed", "47"});
  std::vector<std::string> lines = lines_of(records);
  std::vector<background> workers;
  for (int p = 1; p <= 2; ++p)
    workers.push_back(start_program(VANTRY_NATS_BIN,
                                    on({"screen", "--partition", std::to_string(p), "--interval", "30", "--idle", "20",
                                        "--ack-wait", "4", "--checkpoint", "0.5", "--trace",
                                        dir + "/trace" + std::to_string(p), "--dir", dir + "/w" + std::to_string(p)}),
                                    dir, "worker" + std::to_string(p)));
  std::string fifo = dir + "/records";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  background pub =
      start_program(VANTRY_NATS_BIN, on({"publish", "--partitions", "2", "--ack-wait", "2"}), dir, "publish", fifo);
  int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::thread faults([&] {
    for (int i : {0, 1}) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      cluster.stop(i, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      cluster.start(i);
    }
  });
  EXPECT_TRUE(feed_in_parts(fd, lines, 100, 60)) << "the publisher stopped reading";
  close(fd);
  faults.join();
  EXPECT_EQ(pub.wait(), 0) << read_file(pub.err_path);
  for (auto& w : workers) EXPECT_EQ(w.wait(), 0) << read_file(w.err_path);

  expect_each_record_screened_once(lines, dir, 2);
  for (int p = 1; p <= 2; ++p)
    expect_partition_is_one_vantry(
        [&](std::vector<std::string> a) { return run_program(VANTRY_NATS_BIN, on(a), "", dir); }, dir, p);
  auto status = run_program(VANTRY_NATS_BIN, on({"status"}), "", dir);
  EXPECT_EQ(status.err.find("keeps 1 copy"), std::string::npos) << status.err;
  if (HasFailure()) {
    std::fprintf(stderr, "%s", read_file(pub.err_path).c_str());
    for (auto& w : workers) std::fprintf(stderr, "%s", read_file(w.err_path).c_str());
  }
}

// A worker's connection cut again and again while its partition's records
// come in batches: the messages on their way to it are lost, and the
// server delivers them again only after their acknowledgement wait, behind
// later ones.  Every record is screened all the same, once and in order:
// one vantry's results.
TEST(NatsNetwork, WorkerConnectionCutWhileRecordsArriveLosesNone) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::signal(SIGPIPE, SIG_IGN);
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "20", "--epochs", "240", "--seed", "61"});
  std::vector<std::string> lines = lines_of(records);
  auto pub = nats(server, {"publish", "--partitions", "1"}, records, dir);
  ASSERT_EQ(pub.status, 0) << pub.err;
  cutting_relay relay(server.port);
  std::string trace = dir + "/trace1";
  background w = start_program(VANTRY_NATS_BIN,
                               {"screen", "--server", relay.url(), "--partition", "1", "--interval", "30", "--ack-wait",
                                "3", "--idle", "6", "--trace", trace, "--dir", dir + "/w1"},
                               dir, "worker");
  for (long at : {3000L, 12000L, 30000L, 50000L}) {
    wait_for_trace(trace, at, w);
    relay.cut();
  }
  EXPECT_EQ(w.wait(), 0) << read_file(w.err_path);
  EXPECT_EQ(relay.cuts, 4);
  expect_each_record_screened_once(lines, dir, 1);
  expect_partition_is_one_vantry([&](std::vector<std::string> a) { return nats(server, a, "", dir); }, dir, 1);
  if (HasFailure()) std::fprintf(stderr, "%s", read_file(w.err_path).c_str());
}

// Messages delivered to the worker and lost on the way (the connection
// lost them, then was cut), the last of the stream among them: nothing
// later comes to show the gap, and the server would deliver them again
// only after the acknowledgement wait.  The worker that finds the stream
// holding records it never took takes them by number before it ends idle.
TEST(NatsNetwork, WorkerTakesTheStreamsLastRecordsLostOnTheirWay) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::signal(SIGPIPE, SIG_IGN);
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "10", "--epochs", "60", "--seed", "67"});
  std::vector<std::string> lines = lines_of(records);
  auto [first, second] = halves(records);
  ASSERT_EQ(nats(server, {"publish", "--partitions", "1"}, first, dir).status, 0);
  cutting_relay relay(server.port);
  std::string trace = dir + "/trace1";
  background w = start_program(VANTRY_NATS_BIN,
                               {"screen", "--server", relay.url(), "--partition", "1", "--interval", "30", "--ack-wait",
                                "600", "--idle", "3", "--trace", trace, "--dir", dir + "/w1"},
                               dir, "worker");
  std::vector<bool> later = later_on_their_links(lines_of(first));
  wait_for_trace(trace, long(std::count(later.begin(), later.end(), true)), w);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  relay.lose();  // the second half delivered into the void
  ASSERT_EQ(nats(server, {"publish"}, second, dir).status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  relay.cut_losses();
  // bounded: a worker that waits for the deliveries again would wait ten minutes
  for (int k = 0; k < 600 && w.running(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (w.running()) w.signal(SIGKILL);
  EXPECT_EQ(w.wait(), 0) << read_file(w.err_path);
  EXPECT_NE(read_file(w.err_path).find("they are taken from the stream by number"), std::string::npos)
      << read_file(w.err_path);
  expect_each_record_screened_once(lines, dir, 1);
  expect_partition_is_one_vantry([&](std::vector<std::string> a) { return nats(server, a, "", dir); }, dir, 1);
}

// Each station's lines in order, the stations apart (the order across
// stations depends on how publishers interleave).
std::map<std::string, std::string> lines_by_station(const std::string& text) {
  std::map<std::string, std::string> by;
  for (const std::string& l : lines_of(text)) by[l.size() > 18 ? l.substr(14, 4) : ""] += l + "\n";
  return by;
}

// Four publishers at once, each with new stations of its own, fill three
// partitions to the last place: every station placed once (hashed stations
// of a full partition go on to the next), no partition past one vantry's
// limit, and every station's records screened as vantry screens them.
TEST(NatsNetwork, FourPublishersAtOncePlaceEveryStationOnce) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "360", "--epochs", "12", "--seed", "53"});
  std::string part[4];
  std::map<std::string, int> of;
  for (const std::string& l : lines_of(records)) {
    std::string st = station_of_record(l);
    auto [it, fresh] = of.try_emplace(st, int(of.size() % 4));
    part[it->second] += l + "\n";
  }
  ASSERT_EQ(of.size(), 360u);
  std::vector<background> pubs;
  for (int k = 0; k < 4; ++k) {
    write_file(dir + "/part" + std::to_string(k), part[k]);
    pubs.push_back(nats_background(server, {"publish", "--partitions", "3"}, dir, "pub" + std::to_string(k),
                                   dir + "/part" + std::to_string(k)));
  }
  std::string said;
  for (auto& p : pubs) {
    EXPECT_EQ(p.wait(), 0) << read_file(p.err_path);
    said += read_file(p.err_path);
  }
  EXPECT_NE(said.find("is full; placed in partition"), std::string::npos) << said;
  std::map<std::string, int> where = placement(server, dir);
  EXPECT_EQ(where.size(), 360u);
  std::map<int, int> count;
  for (auto& [st, p] : where) ++count[p];
  EXPECT_EQ(count, (std::map<int, int>{{1, 120}, {2, 120}, {3, 120}}));

  std::vector<background> workers;
  for (int p = 1; p <= 3; ++p)
    workers.push_back(nats_background(server,
                                      {"screen", "--partition", std::to_string(p), "--interval", "30", "--idle", "3",
                                       "--dir", dir + "/w" + std::to_string(p)},
                                      dir, "worker" + std::to_string(p)));
  for (auto& w : workers) EXPECT_EQ(w.wait(), 0) << read_file(w.err_path);
  auto [got, events] = results(server, dir);
  std::map<std::string, std::string> want, have = lines_by_station(got);
  for (int p = 1; p <= 3; ++p) {
    std::set<std::string> stations;
    for (auto& [st, q] : where)
      if (q == p) stations.insert(st);
    want.merge(lines_by_station(plain_vantry(records_of(records, stations)).first));
  }
  EXPECT_EQ(want.size(), 360u);
  EXPECT_EQ(have.size(), want.size());
  long differ = 0;
  for (auto& [st, l] : want) differ += have[st] != l;
  EXPECT_EQ(differ, 0) << "of " << want.size() << " stations";
}

// An operator moves a station while a publisher runs: its records go to
// the new partition from its next epoch on, where its arcs start anew; a
// move into a full partition is refused.
TEST(NatsNetwork, MovedStationGoesOnInItsNewPartition) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::signal(SIGPIPE, SIG_IGN);
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "4", "--epochs", "60", "--seed", "59"});
  auto [first, second] = halves(records);
  // the halves cut at an epoch: the move lands between two of them
  auto epoch_of = [](const std::string& l) {
    std::istringstream in(l);
    std::string y, d, sod;
    in >> y >> d >> sod;
    return y + " " + d + " " + sod;
  };
  std::vector<std::string> second_lines = lines_of(second);
  std::string last_epoch = epoch_of(lines_of(first).back());
  while (!second_lines.empty() && epoch_of(second_lines.front()) == last_epoch) {
    first += second_lines.front() + "\n";
    second_lines.erase(second_lines.begin());
  }
  second.clear();
  for (auto& l : second_lines) second += l + "\n";

  std::string fifo = dir + "/records";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  background pub = nats_background(server, {"publish", "--partitions", "2"}, dir, "publish", fifo);
  int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(vantry::write_all(fd, first.data(), first.size()));
  std::map<std::string, int> where;
  for (int i = 0; i < 200 && where.size() < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    where = placement(server, dir);
  }
  ASSERT_EQ(where.size(), 4u);
  std::set<std::string> first_messages;  // the partition-epochs of the first half
  for (auto& l : lines_of(first))
    first_messages.insert(epoch_of(l) + " " + std::to_string(where[station_of_record(l)]));
  // the whole first half stored (no worker runs yet: every message waits);
  // a partition's epoch may go as two messages when the publisher found the
  // pipe empty in its middle (it sends what it has before it waits)
  long stored = 0, last_look = -1;
  for (int i = 0; i < 200 && (stored < long(first_messages.size()) || stored != last_look); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    last_look = stored;
    stored = 0;
    for (const std::string& l : lines_of(nats(server, {"status", "--json"}, "", dir).out))
      if (size_t at = l.find("\"waiting\":"); at != std::string::npos) stored += std::stol(l.substr(at + 10));
  }
  ASSERT_GE(stored, long(first_messages.size()));
  std::string moved = where.begin()->first;
  int from = where.begin()->second, to = 3 - from;
  auto mv = nats(server, {"move", moved, std::to_string(to)}, "", dir);
  ASSERT_EQ(mv.status, 0) << mv.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // publish looks once a second
  ASSERT_TRUE(vantry::write_all(fd, second.data(), second.size()));
  close(fd);
  ASSERT_EQ(pub.wait(), 0) << read_file(pub.err_path);
  EXPECT_NE(
      read_file(pub.err_path)
          .find("station " + moved + " moved from partition " + std::to_string(from) + " to " + std::to_string(to)),
      std::string::npos)
      << read_file(pub.err_path);
  EXPECT_EQ(placement(server, dir)[moved], to);

  std::vector<background> workers;
  for (int p = 1; p <= 2; ++p)
    workers.push_back(nats_background(server,
                                      {"screen", "--partition", std::to_string(p), "--interval", "30", "--idle", "3",
                                       "--dir", dir + "/w" + std::to_string(p)},
                                      dir, "worker" + std::to_string(p)));
  for (auto& w : workers) EXPECT_EQ(w.wait(), 0) << read_file(w.err_path);
  // the moved station: its first half screened in the old partition, its
  // second half anew in the new one
  // (the two workers run at once, so the results stream may interleave
  // the two parts: each is compared in its order)
  auto sub = nats(server, {"subscribe", "--from-start", "--idle", "1.5", moved}, "", dir);
  auto seconds = [](const std::string& l) {
    std::istringstream in(l);
    long y = 0, d = 0, sod = 0;
    in >> y >> d >> sod;
    return (y * 1000 + d) * 86400 + sod;
  };
  long cut = seconds(last_epoch);
  std::string before, after;
  for (auto& l : lines_of(sub.out)) (seconds(l) <= cut ? before : after) += l + "\n";
  EXPECT_TRUE(before == plain_vantry(records_of(first, {moved})).first) << lines_of(before).size() << " lines before";
  EXPECT_TRUE(after == plain_vantry(records_of(second, {moved})).first) << lines_of(after).size() << " lines after";
  // and the new partition's worker started the station's arcs: its log copy
  // holds the station's frequency lines
  EXPECT_NE(read_file(dir + "/w" + std::to_string(to) + "/vantry.log").find(" " + moved + " "), std::string::npos);

  // a partition that is full takes no station
  std::string table, many = sim({"--nstations", "121", "--epochs", "1", "--seed", "61"});
  for (int i = 1; i <= 121; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "s%03d", i);
    table += std::string(name) + (i <= 120 ? " 5\n" : " 6\n");
  }
  write_file(dir + "/table", table);
  auto full = nats(server, {"publish", "--stream", "FULL", "--prefix", "full", "--table", dir + "/table"}, many, dir);
  ASSERT_EQ(full.status, 0) << full.err;
  auto refused = nats(server, {"move", "--stream", "FULL", "--prefix", "full", "s121", "5"}, "", dir);
  EXPECT_EQ(refused.status, 6);
  EXPECT_NE(refused.err.find("partition 5 holds 120 stations already"), std::string::npos) << refused.err;
}

// The server killed and started again four times while records are
// published and three workers screen them: every record is screened once,
// and in time order on its link, and the results are one vantry's.
TEST(NatsNetwork, ServerKilledInALoopScreensEveryRecordOnceInOrder) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::signal(SIGPIPE, SIG_IGN);  // a publisher that ends early shows as a failed write, not a dead test
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "30", "--epochs", "120", "--seed", "37"});
  std::vector<std::string> lines = lines_of(records);
  std::vector<background> workers;
  for (int p = 1; p <= 3; ++p)
    workers.push_back(
        nats_background(server,
                        {"screen", "--partition", std::to_string(p), "--interval", "30", "--idle", "8", "--ack-wait",
                         "2", "--trace", dir + "/trace" + std::to_string(p), "--dir", dir + "/w" + std::to_string(p)},
                        dir, "worker" + std::to_string(p)));
  std::string fifo = dir + "/records";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  background pub = nats_background(server, {"publish", "--partitions", "3", "--ack-wait", "1"}, dir, "publish", fifo);
  int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::thread killer([&] {
    for (int k = 0; k < 4; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      server.stop(SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      server.start();
    }
  });
  EXPECT_TRUE(feed_in_parts(fd, lines, 150, 25)) << "the publisher stopped reading";
  close(fd);
  killer.join();
  ASSERT_EQ(pub.wait(), 0) << read_file(pub.err_path);
  for (auto& w : workers) EXPECT_EQ(w.wait(), 0) << read_file(w.err_path);

  // every record handed once, and each link forward in time
  auto link_time = [](const std::string& l) {
    std::istringstream in(l);
    std::string w[6];
    for (auto& x : w) in >> x;
    return std::pair{w[3] + " " + w[5], std::stol(w[1]) * 86400 + std::stol(w[2])};
  };
  std::map<std::string, long> handed;
  std::map<std::string, long> last;
  long backwards = 0, twice = 0;
  for (int p = 1; p <= 3; ++p)
    for (auto& l : lines_of(read_file(dir + "/trace" + std::to_string(p)))) {
      auto [link, t] = link_time(l);
      twice += handed[link + " " + std::to_string(t)]++ > 0;
      auto [it, fresh] = last.try_emplace(link, t);
      if (!fresh) backwards += t <= it->second;
      it->second = t;
    }
  long lost = 0;
  for (auto& l : lines) {
    auto [link, t] = link_time(l);
    lost += handed.count(link + " " + std::to_string(t)) == 0;
  }
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_EQ(lost, 0) << "of " << lines.size();
  // and the results of each partition those of one vantry on the records
  // its worker screened: no line lost or stored twice across the restarts
  for (int p = 1; p <= 3; ++p)
    expect_partition_is_one_vantry([&](std::vector<std::string> a) { return nats(server, a, "", dir); }, dir, p);
  if (HasFailure()) {
    std::fprintf(stderr, "%s", read_file(pub.err_path).c_str());
    for (auto& w : workers) std::fprintf(stderr, "%s", read_file(w.err_path).c_str());
  }
}

// The messages a partition's stream holds, and the stream deleted when
// asked; -1 when it cannot be found.
long stream_messages(const nats_server& server, const char* stream, bool remove = false) {
  js_session j(server);
  long n = -1;
  jsStreamInfo* si = nullptr;
  jsErrCode e{};
  if (j.js != nullptr && js_GetStreamInfo(&si, j.js, stream, nullptr, &e) == NATS_OK) {
    n = long(si->State.Msgs);
    jsStreamInfo_Destroy(si);
  }
  if (j.js != nullptr && remove) js_DeleteStream(j.js, stream, nullptr, &e);
  return n;
}

// Stations placed by an earlier run publish again after their partition's
// stream was deleted (an operator starting afresh), and under another
// subject prefix: the stream is made again, or given the prefix's
// subjects, where the publisher waited for ever for a stream that takes
// its messages.
TEST(NatsNetwork, PlacedStationsFindTheirStreamMadeAgain) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  auto [first, second] = halves(sim({"--nstations", "3", "--epochs", "40", "--seed", "67"}));
  ASSERT_EQ(nats(server, {"publish", "--partitions", "1"}, first, dir).status, 0);
  ASSERT_GT(stream_messages(server, "VANTRY_P1", true), 0);
  ASSERT_EQ(stream_messages(server, "VANTRY_P1"), -1);
  // bounded: a publisher that waits for ever fails here (status 124)
  auto publish = [&](std::vector<std::string> more) {
    std::vector<std::string> a = {"60", VANTRY_NATS_BIN, "publish", "--server", server.url(), "--partitions", "1"};
    a.insert(a.end(), more.begin(), more.end());
    return run_program("timeout", a, second, dir);
  };
  auto again = publish({});
  EXPECT_EQ(again.status, 0) << again.err;
  long held = stream_messages(server, "VANTRY_P1");
  EXPECT_GT(held, 0);
  auto other = publish({"--prefix", "other"});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_GT(stream_messages(server, "VANTRY_P1"), held);
}

// A partition's stream deleted while its checkpoint survives, then made
// again by the next publish (its records numbered from 1 again): the next
// worker screens every record of the new stream, with new arcs, and says
// so, where it took the new records for ones its checkpoint held.
TEST(NatsNetwork, StreamMadeAgainIsScreenedFromItsFirstRecord) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "4", "--epochs", "160", "--seed", "43"});
  auto [first, second] = halves(records);
  ASSERT_EQ(nats(server, {"publish", "--partitions", "1"}, first, dir).status, 0);
  background a = nats_background(server, worker_args(dir, 1, {"--idle", "2"}), dir, "a");
  ASSERT_EQ(a.wait(), 0) << read_file(a.err_path);
  ASSERT_GE(stream_messages(server, "VANTRY_P1", true), 0);
  ASSERT_EQ(nats(server, {"publish", "--partitions", "1"}, second, dir).status, 0);
  background b = nats_background(server, worker_args(dir, 2, {"--idle", "2"}), dir, "b");
  ASSERT_EQ(b.wait(), 0) << read_file(b.err_path);
  EXPECT_NE(read_file(b.err_path).find("the stream of partition 1 was made anew since its checkpoint"),
            std::string::npos)
      << read_file(b.err_path);
  auto [out1, log1] = plain_vantry(first);
  auto [out2, log2] = plain_vantry(second);
  expect_results(server, dir, out1 + out2, log1 + log2);
}

// The server killed and started again on an empty store (its streams and
// buckets lost) while a publisher runs: the publisher makes the placements
// and the partitions' streams again and stores what it sends from then
// on, where it tried for ever.
TEST(NatsNetwork, PublisherMakesTheStreamsAgainOnAnEmptyStore) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::signal(SIGPIPE, SIG_IGN);
  std::string dir = temp_dir();
  nats_server server(dir);
  std::vector<std::string> lines = lines_of(sim({"--nstations", "6", "--epochs", "60", "--seed", "71"}));
  std::vector<std::string> first(lines.begin(), lines.begin() + long(lines.size() / 2)),
      second(lines.begin() + long(lines.size() / 2), lines.end());
  std::string fifo = dir + "/records";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  background pub = nats_background(server, {"publish", "--partitions", "2", "--ack-wait", "1"}, dir, "publish", fifo);
  int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::atomic<bool> ended{false};
  std::thread bound([&] {  // a publisher that tries for ever is ended, and fails the test
    for (int k = 0; k < 600 && !ended; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!ended) pub.signal(SIGKILL);
  });
  EXPECT_TRUE(feed_in_parts(fd, first, 5, 100));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  server.stop(SIGKILL);
  ASSERT_EQ(std::system(("rm -rf " + dir + "/store").c_str()), 0);
  server.start();
  EXPECT_TRUE(feed_in_parts(fd, second, 5, 100)) << "the publisher stopped reading";
  close(fd);
  EXPECT_EQ(pub.wait(), 0) << read_file(pub.err_path);
  ended = true;
  bound.join();
  EXPECT_NE(read_file(pub.err_path).find("placements and the partitions' streams made again"), std::string::npos)
      << read_file(pub.err_path);
  long held = std::max(0L, stream_messages(server, "VANTRY_P1")) + std::max(0L, stream_messages(server, "VANTRY_P2"));
  EXPECT_GT(held, 0);
  EXPECT_EQ(placement(server, dir).size(), 6u);
}

// vantry-nats status tells each partition's worker and progress from the
// server; a worker killed shows as missing once its lease has run out.
TEST(NatsNetwork, StatusOfThePartitions) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "20", "--epochs", "40", "--seed", "43"});
  auto pub = nats(server, {"publish", "--partitions", "2"}, records, dir);
  ASSERT_EQ(pub.status, 0) << pub.err;
  std::vector<background> workers;
  for (int p = 1; p <= 2; ++p)
    workers.push_back(nats_background(server,
                                      {"screen", "--partition", std::to_string(p), "--interval", "30", "--lease", "1",
                                       "--checkpoint", "0.2", "--dir", dir + "/w" + std::to_string(p)},
                                      dir, "worker" + std::to_string(p)));
  // both at work: every partition live, and, once the leases have been
  // renewed after the last record, all the records handed
  std::vector<bool> later = later_on_their_links(lines_of(records));
  long want = long(std::count(later.begin(), later.end(), true)), handed = 0;
  vantry::test::run_result st;
  std::vector<std::string> rows;
  // (records are acknowledged once a checkpoint holds them)
  bool settled = false;
  for (int k = 0; k < 200 && (handed != want || !settled); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    st = nats(server, {"status", "--json"}, "", dir);
    rows = lines_of(st.out);
    handed = 0;
    settled = true;
    for (const std::string& l : rows) {
      if (l.find("\"records\":") != std::string::npos) handed += std::stol(l.substr(l.find("\"records\":") + 10));
      settled = settled && l.find("\"unacknowledged\":0") != std::string::npos;
    }
  }
  ASSERT_EQ(st.status, 0) << st.out << st.err;
  ASSERT_EQ(rows.size(), 2u) << st.out;
  EXPECT_EQ(handed, want);
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& l = rows[i];
    EXPECT_NE(l.find("\"partition\":" + std::to_string(i + 1) + ","), std::string::npos) << l;
    EXPECT_NE(l.find("\"live\":true,\"worker\":\"screen-P" + std::to_string(i + 1)), std::string::npos) << l;
    EXPECT_NE(l.find("\"waiting\":0,\"unacknowledged\":0"), std::string::npos) << l;
    EXPECT_NE(l.find("\"newest_handed\":\""), std::string::npos) << l;
  }
  auto table = nats(server, {"status"}, "", dir);
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(lines_of(table.out).size(), 3u) << table.out;  // a header and a line per partition

  // partition 2's worker dies: missing once its lease of 1 s has run out
  workers[1].signal(SIGKILL);
  EXPECT_EQ(workers[1].wait(), 128 + SIGKILL);
  for (int k = 0; k < 100 && (st = nats(server, {"status", "--json"}, "", dir)).status == 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(st.status, 1) << st.out;
  rows = lines_of(st.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0].find("\"live\":true"), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("\"live\":false,\"worker\":null"), std::string::npos) << rows[1];
  workers[0].signal(SIGTERM);
  workers[0].wait();
}

// The quick start of docs/nats.md, its four commands run as written (the
// programs of this build, the server's store in a scratch directory): the
// lines of the two stations it asks for are those one vantry gives them.
TEST(NatsNetwork, QuickStartRunsAsWritten) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  if (vantry::test::listening(4222)) GTEST_SKIP() << "port 4222 is taken: the quick start needs it";
  std::string readme = read_file(std::string(VANTRY_SOURCE_DIR) + "/docs/nats.md");
  size_t at = readme.find("## Many stations: `vantry-nats`");
  ASSERT_NE(at, std::string::npos);
  at = readme.find("\n    nats-server", at);
  ASSERT_NE(at, std::string::npos);
  std::vector<std::string> commands;
  for (size_t from = at + 1; readme.compare(from, 4, "    ") == 0;) {
    size_t nl = readme.find('\n', from);
    commands.push_back(readme.substr(from + 4, nl - from - 4));
    from = nl + 1;
  }
  ASSERT_EQ(commands.size(), 4u);
  std::string dir = temp_dir();
  std::string bin = std::string(VANTRY_NATS_BIN).substr(0, std::string(VANTRY_NATS_BIN).rfind('/') + 1);
  auto ours = [&](std::string c) {
    for (size_t k = 0; (k = c.find("build/", k)) != std::string::npos; k += bin.size()) c.replace(k, 6, bin);
    if (size_t k = c.find("/var/tmp/vantry-nats"); k != std::string::npos) c.replace(k, 20, dir + "/store");
    return c;
  };
  std::string script = "set -e\ncd '" + dir + "'\ntrap 'kill $(jobs -p) 2>/dev/null; wait' EXIT\n" + ours(commands[0]) +
                       " &\nfor i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/4222) 2>/dev/null && break; sleep 0.1; "
                       "done\n" +
                       ours(commands[1]) + "\n" + ours(commands[2]) + "\n" + ours(commands[3]) + "\n";
  write_file(dir + "/quickstart.sh", script);
  auto run = run_program("/bin/bash", {dir + "/quickstart.sh"}, "", dir);
  ASSERT_EQ(run.status, 0) << script << run.err;
  std::string records = sim({"--nstations", "300", "--hours", "1"});
  auto [out, log] = plain_vantry(records_of(records, {"s001", "s150"}));
  std::map<std::string, std::string> got = lines_by_station(read_file(dir + "/accepted"));
  std::map<std::string, std::string> want = lines_by_station(out);
  ASSERT_EQ(want.size(), 2u);
  EXPECT_TRUE(got == want) << lines_of(read_file(dir + "/accepted")).size() << " lines, " << lines_of(out).size()
                           << " from vantry\n"
                           << run.err;
}

// A subscriber of a station the network never placed, and one that gets
// no line for a while, are told so (once) rather than left in silence.
TEST(NatsNetwork, SubscriberSaysWhatItWaitsFor) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  ASSERT_EQ(nats(server, {"publish"}, sim({"--stations", "abcd", "--epochs", "2"}), dir).status, 0);
  auto sub = nats(server, {"subscribe", "--idle", "3", "abcd", "zzzz"}, "", dir);
  EXPECT_EQ(sub.status, 0) << sub.err;
  EXPECT_NE(sub.err.find("station zzzz is not in the network (no record of it was published yet)"), std::string::npos)
      << sub.err;
  EXPECT_EQ(sub.err.find("station abcd is not"), std::string::npos) << sub.err;
  size_t quiet = sub.err.find("no line for 1.5 s (lines come from now on; --from-start takes those");
  EXPECT_NE(quiet, std::string::npos) << sub.err;
  EXPECT_EQ(sub.err.find("no line for", quiet + 1), std::string::npos) << "said once: " << sub.err;
}

// The network keeps the partition count of its first use: a later publish
// without --partitions places new stations by it, and one with another
// count is refused, both numbers said.
TEST(NatsNetwork, PartitionCountIsKeptFromTheFirstUse) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  ASSERT_EQ(
      nats(server, {"publish", "--partitions", "3"}, sim({"--stations", "aaaa,bbbb", "--epochs", "2"}), dir).status, 0);
  const char* later[] = {"cccc", "dddd", "eeee", "ffff", "gggg", "hhhh"};
  auto pub = nats(server, {"publish"}, sim({"--stations", "cccc,dddd,eeee,ffff,gggg,hhhh", "--epochs", "2"}), dir);
  ASSERT_EQ(pub.status, 0) << pub.err;
  std::map<std::string, int> at = placement(server, dir);
  std::set<int> used;
  for (const char* st : later) {
    EXPECT_EQ(at[st], nats_stage::hashed_partition(st, 3)) << st;
    used.insert(at[st]);
  }
  EXPECT_GT(used.size(), 1u);  // not every one on partition 1
  auto other = nats(server, {"publish", "--partitions", "2"}, sim({"--stations", "iiii", "--epochs", "2"}), dir);
  EXPECT_EQ(other.status, 2);
  EXPECT_NE(other.err.find("--partitions 2, but the network has 3 partitions"), std::string::npos) << other.err;
  EXPECT_EQ(placement(server, dir).count("iiii"), 0u);
  EXPECT_EQ(nats(server, {"publish", "--partitions", "3"}, sim({"--stations", "iiii", "--epochs", "2"}), dir).status,
            0);

  // a network placed by an earlier build kept no count: the partitions its
  // stations are in tell it
  ASSERT_EQ(nats(server, {"move", "aaaa", "3"}, "", dir).status, 0);
  {
    js_session j(server);
    kvStore* kv = nullptr;
    ASSERT_EQ(js_KeyValue(&kv, j.js, "VANTRY_STATIONS"), NATS_OK);
    EXPECT_EQ(kvStore_Purge(kv, "partitions", nullptr), NATS_OK);
    kvStore_Destroy(kv);
  }
  ASSERT_EQ(nats(server, {"publish"}, sim({"--stations", "jjjj,kkkk,llll,mmmm", "--epochs", "2"}), dir).status, 0);
  at = placement(server, dir);
  for (const char* st : {"jjjj", "kkkk", "llll", "mmmm"}) EXPECT_EQ(at[st], nats_stage::hashed_partition(st, 3)) << st;
}

TEST(NatsNetwork, PartitionLimitsAreNeverPassedSilently) {
  if (!have_server()) GTEST_SKIP() << "no nats-server";
  std::string dir = temp_dir();
  nats_server server(dir);
  std::string records = sim({"--nstations", "121", "--epochs", "2", "--seed", "31"});

  // a malformed table and one with 121 stations in a partition stop at once
  write_file(dir + "/bad", "s001 1\ns002\n");
  auto r = nats(server, {"publish", "--table", dir + "/bad"}, records, dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("/bad:2: a line holds a station and its partition"), std::string::npos) << r.err;
  std::string full;
  char line[16];
  for (int i = 1; i <= 121; ++i) full += (std::snprintf(line, sizeof line, "s%03d 1\n", i), line);
  write_file(dir + "/full", full);
  r = nats(server, {"publish", "--table", dir + "/full"}, records, dir);
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.err.find("would be station 121 of partition 1"), std::string::npos) << r.err;
  EXPECT_TRUE(placement(server, dir).empty()) << "nothing is published after a table error";

  // hashed into one partition: the 121st station is refused, the rest go on
  r = nats(server, {"publish", "--partitions", "1"}, records, dir);
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_NE(r.err.find("station s121 (line "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("would be station 121 of partition 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("records of 1 stations refused"), std::string::npos) << r.err;
  std::map<std::string, int> where = placement(server, dir);
  EXPECT_EQ(where.size(), 120u);
  EXPECT_EQ(where.count("s121"), 0u);
  // the table moves it to a partition with room; the others stay where they are
  write_file(dir + "/move", "s121 2\ns001 2\n");
  r = nats(server, {"publish", "--table", dir + "/move"}, records, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  where = placement(server, dir);
  EXPECT_EQ(where["s121"], 2);
  EXPECT_EQ(where["s001"], 1) << "a station stays in the stream that holds it";
}

TEST(NatsCommandLine, HelpAndErrorsNameTheOption) {
  std::string dir = temp_dir();
  struct {
    std::vector<std::string> args;
    int status;
    const char* text;  // in standard output for status 0, else in standard error
  } cases[] = {
      {{"--help"}, 0, "usage: vantry-nats SUBCOMMAND"},
      {{"screen", "--help"}, 0, "--partition N"},
      {{"publish", "-h"}, 0, "FNV-1a"},
      {{}, 2, "usage: vantry-nats SUBCOMMAND"},
      {{"launch"}, 2, "unknown subcommand launch"},
      {{"publish", "--bogus"}, 2, "unknown option --bogus"},
      {{"publish", "--partitions"}, 2, "option --partitions needs a value"},
      {{"publish", "--partitions", "0"}, 2, "--partitions takes a whole number from 1"},
      {{"screen", "--interval", "30"}, 2, "--partition N is needed"},
      {{"screen", "--partition", "1"}, 2, "--interval S is needed"},
      {{"subscribe", "--stream", "a.b"}, 2, "a stream name holds letters"},
      {{"subscribe", "--prefix", "a..b"}, 2, "a subject prefix is one or more tokens"},
      {{"subscribe", "abcde"}, 2, "a station name has 1 to 4 characters"},
      {{"partitions", "--server", "nats://127.0.0.1:1"}, 5, "cannot connect to nats://127.0.0.1:1"},
      {{"partitions", "--server", "nats://u:secret@127.0.0.1:1"}, 5, "nats://***@127.0.0.1:1"},
  };
  for (auto& c : cases) {
    auto r = run_program(VANTRY_NATS_BIN, c.args, "", dir);
    EXPECT_EQ(r.status, c.status) << c.args.size() << " " << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << "a password was printed";
  }
}
