// The filter's state written out and read back: a run stopped anywhere and
// continued from its checkpoint by a fresh state writes the same lines, to
// the byte, as one uninterrupted run; damaged and foreign checkpoints are
// refused and change nothing.
#include "main/checkpoint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "support/harness.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// a fresh filter for `vantry 30`, its output and log in files of dir
struct run_files {
  std::unique_ptr<record_output> out = std::make_unique<record_output>();
  std::unique_ptr<event_log> log = std::make_unique<event_log>();
  std::unique_ptr<record_reader> reader = std::make_unique<record_reader>();
  file_outputs files{out.get(), log.get()};
  filter_ptr s;
};

std::unique_ptr<run_files> fresh_state(const std::string& dir, const std::string& tag) {
  auto r = std::make_unique<run_files>();
  filter_config given;
  given.interval = 30;
  r->s = make_filter(given, r->files.sinks());
  EXPECT_TRUE(open_log(*r->log, (dir + "/" + tag + ".log").c_str()));
  r->out->fd = ::open((dir + "/" + tag + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(r->out->fd, 0);
  return r;
}

void finish(run_files& r) {
  EXPECT_TRUE(flush_output(*r.out));
  EXPECT_TRUE(close_log(*r.log));
  ::close(r.out->fd);
}

// the records of lines [from, to) through the state, as vantry takes them
void feed(run_files& r, const std::vector<std::string>& lines, size_t from, size_t to) {
  obs_record rec;
  char err[640];
  for (size_t i = from; i < to;) {
    std::string text;  // whole lines, less than the reader's buffer at a time
    while (i < to && text.size() + lines[i].size() + 1 < record_reader::buf_cap) text += lines[i++] + "\n";
    load_memory(*r.reader, text.data(), text.size());
    while (read_record(*r.reader, rec) == read_status::record)
      ASSERT_EQ(process_record(*r.s, rec, err, sizeof err), record_result::next) << err;
  }
}

std::vector<std::string> simulated(std::vector<std::string> args) {
  std::string dir = temp_dir();
  run_result sim = run_program(VANTRY_SIM_BIN, args, "", dir);
  EXPECT_EQ(sim.status, 0);
  return lines_of(sim.out);
}

}  // namespace

// Stopped every 37 records (so also between a held jump and its verdict, in
// the window's warm-up and across frequency pairs not yet fixed) and
// continued by a new state from the checkpoint: the output and the log,
// put together, are the uninterrupted run's.
TEST(Checkpoint, ContinuedRunsWriteTheSameBytes) {
  std::vector<std::string> lines =
      simulated({"--seed", "7", "--stations", "abcd,wtzr,gpsm", "--epochs", "120", "--slip-rate", "5e-3",
                 "--outlier-rate", "5e-3", "--gap-rate", "2e-3", "--tag-rate", "1e-3", "--repeat-rate", "1e-3"});
  ASSERT_GT(lines.size(), 3000u);
  std::string dir = temp_dir();
  auto whole = fresh_state(dir, "whole");
  feed(*whole, lines, 0, lines.size());
  finish(*whole);

  std::string out, log;
  std::vector<unsigned char> point;
  size_t step = 37;
  for (size_t from = 0, part = 0; from < lines.size(); from += step, ++part) {
    auto s = fresh_state(dir, "part" + std::to_string(part));
    std::string why;
    if (!point.empty()) {
      ASSERT_TRUE(load_state(*s->s, point.data(), point.size(), why)) << why;
    }
    feed(*s, lines, from, std::min(lines.size(), from + step));
    point = save_state(*s->s);
    finish(*s);
    out += read_file(dir + "/part" + std::to_string(part) + ".out");
    log += read_file(dir + "/part" + std::to_string(part) + ".log");
  }
  std::string want_log = read_file(dir + "/whole.log");
  std::string want_out = read_file(dir + "/whole.out");
  EXPECT_GT(lines_of(want_out).size(), lines.size() * 8 / 10) << "the whole stream went through";
  EXPECT_TRUE(out == want_out) << "the continued runs' output differs";
  EXPECT_TRUE(log == want_log) << "the continued runs' log differs";
  EXPECT_NE(want_log.find("** confirmed"), std::string::npos);  // the stream holds every kind of event
  EXPECT_NE(want_log.find(" not confirmed "), std::string::npos);
}

// A damaged checkpoint, one of another format, and bytes that are
// no checkpoint: refused with the reason, the state left as it was.
TEST(Checkpoint, DamagedAndForeignCheckpointsAreRefused) {
  std::vector<std::string> lines = simulated({"--seed", "3", "--epochs", "40"});
  std::string dir = temp_dir();
  auto s = fresh_state(dir, "a");
  feed(*s, lines, 0, lines.size());
  std::vector<unsigned char> good = save_state(*s->s);
  auto reseal = [](std::vector<unsigned char> c) {  // a valid checksum over changed bytes
    uint64_t h = 0xCBF29CE484222325ULL;
    for (size_t i = 0; i + 8 < c.size(); ++i) h = (h ^ c[i]) * 0x100000001B3ULL;
    std::memcpy(c.data() + c.size() - 8, &h, 8);
    return c;
  };
  struct bad_case {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* reason;
  };
  std::vector<unsigned char> flipped = good, cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
                             format_1 = good, other_format = good, tail = good;
  flipped[good.size() / 2] ^= 0x40;
  format_1[7] = '1', format_1[8] = 1;  // the memory image of earlier builds
  other_format[8] = 9;
  tail.insert(tail.end() - 8, 0x17);
  const bad_case cases[] = {
      {"a flipped bit", flipped, "damaged"},
      {"cut in half", cut, "damaged"},
      {"the earlier format", reseal(format_1), "format 1, an image of one build's tables"},
      {"another format", reseal(other_format), "format 9"},
      {"bytes after the tables", reseal(tail), "damaged"},
      {"no checkpoint", std::vector<unsigned char>(100, 'x'), "not a vantry checkpoint"},
      {"empty", {}, "not a vantry checkpoint"},
  };
  for (const bad_case& c : cases) {
    auto t = fresh_state(dir, "b");
    std::vector<unsigned char> before = save_state(*t->s);
    std::string why;
    EXPECT_FALSE(load_state(*t->s, c.bytes.data(), c.bytes.size(), why)) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    EXPECT_EQ(save_state(*t->s), before) << c.what;
    finish(*t);
  }
  std::string why;
  auto u = fresh_state(dir, "c");
  EXPECT_TRUE(load_state(*u->s, good.data(), good.size(), why)) << why;
  EXPECT_EQ(save_state(*u->s), good);
  finish(*u);
  finish(*s);
}
