#include <algorithm>
#include <cstring>
#include <functional>

#include "screen_pass.h"

namespace rinex::screening {

queued& take_spare(screen_pass& p) {
  if (p.spare.empty()) {
    p.all.push_back(std::make_unique<queued>());
    p.spare.push_back(p.all.back().get());
  }
  queued* q = p.spare.back();
  p.spare.pop_back();
  q->number = p.numbered++;
  q->event = q->decimated = false;
  q->waiting = 0;
  return *q;
}

// The header the next epoch is read with: the last, or a copy when an
// event has listed the types anew.
const header* current_header(screen_pass& p) {
  if (p.headers.empty() || p.headers.back()->types_changes != p.r->hdr.types_changes)
    p.headers.push_back(std::make_unique<header>(p.r->hdr));
  return p.headers.back().get();
}

namespace {

// A satellite's screened signals as treated: false when nothing of it is
// left to write (or --drop satellite takes it out whole).
bool apply(screen_pass& p, const header& hd, sat_obs& s, const int* sl, uint8_t t) {
  screen_counts& n = p.n;
  if (t == keep) return true;
  bool taken = t & (no_phases | no_codes | no_pair);
  if (taken && p.o.drop_satellite) return ++n.sats_out, false;
  auto blank = [&](int k) {
    s.has[k] = false;
    s.lli[k] = ' ';
    s.ssi[k] = ' ';
  };
  if (t & flag_slip) {
    for (int k : {sl[0], sl[2]}) {
      int lli = s.lli[k] >= '0' && s.lli[k] <= '9' ? s.lli[k] - '0' : 0;
      s.lli[k] = static_cast<char>('0' + (lli | 1));
    }
    ++n.flagged;
  }
  if (t & (no_phases | no_pair)) blank(sl[0]), blank(sl[2]);
  if (t & (no_codes | no_pair)) {
    blank(sl[1]), blank(sl[3]);
    // a receiver's channel number (type X) is no measurement; left alone
    // beside a satellite without its codes, readers take it for one
    for (int k = 0; k < hd.ntypes[s.sys]; ++k)
      if (hd.types[s.sys][k][0] == 'X') blank(k);
  }
  n.phases_out += (t & no_phases) != 0;
  n.codes_out += (t & no_codes) != 0;
  n.pair_out += (t & no_pair) != 0;
  for (int k = 0; k < hd.ntypes[s.sys]; ++k)
    if (s.has[k]) return true;
  return ++n.sats_out, false;  // nothing of the satellite left: it goes
}

void write_out(screen_pass& p, queued& q) {
  std::string& body = p.body;
  body.clear();
  if (q.decimated) {
    ++p.w->decimated;  // never screened: not in the screened file either
    return;
  }
  if (q.event) {
    body += q.e->text + "\n";
    for (const std::string& l : q.e->special) body += l + "\n";
    ++p.w->events;
  } else {
    bool keep_sat[max_sats];
    int left = 0;
    for (int i = 0; i < q.e->nsat; ++i) {
      keep_sat[i] = !q.screened[i] || apply(p, *q.hd, q.e->sat[i], q.slots[i], q.treat[i]);
      left += keep_sat[i];
    }
    if (left == 0 && q.e->nsat > 0) {
      ++p.w->empty_epochs;  // nothing left of it
      return;
    }
    write_epoch(body, *q.hd, *q.e, keep_sat, *p.w);
  }
  std::fwrite(body.data(), 1, body.size(), p.scratch.get());
}

}  // namespace

// Write out the epochs at the front that wait for nothing.
void write_ready(screen_pass& p) {
  while (!p.queue.empty() && p.queue.front()->waiting == 0) {
    queued* q = p.queue.front();
    p.queue.pop_front();
    write_out(p, *q);
    p.spare.push_back(q);
  }
}

// A waiting satellite's treatment known at last.
void settle(screen_pass& p, long epoch, int sat, uint8_t as) {
  queued& q = *p.queue[static_cast<size_t>(epoch - p.queue.front()->number)];
  q.treat[sat] |= as;
  --q.waiting;
}

void forget(std::vector<link_ref>& list, link_ref l) {
  auto it =
      std::find_if(list.begin(), list.end(), [&](const link_ref& x) { return x.group == l.group && x.prn == l.prn; });
  if (it != list.end()) list.erase(it);
}

void give_up_if(screen_pass& p, const std::function<bool(long epoch, long when)>& gone) {
  for (size_t k = 0; k < p.waiting.size();) {
    held_epoch& h = p.held[p.waiting[k].group][p.waiting[k].prn];
    if (!gone(h.epoch, h.when)) {
      ++k;
      continue;
    }
    settle(p, h.epoch, h.sat, unsettled(h));
    ++p.n.unsettled;
    h.waiting = false;
    p.waiting.erase(p.waiting.begin() + static_cast<long>(k));
  }
  for (size_t k = 0; k < p.suspects.size();) {
    warmup_watch& w = p.watches[p.suspects[k].group][p.suspects[k].prn];
    if (!gone(w.epoch, w.when)) {
      ++k;
      continue;
    }
    settle(p, w.epoch, w.sat, flag_slip);  // as a held one that nothing settled
    w.suspect = false;
    p.suspects.erase(p.suspects.begin() + static_cast<long>(k));
  }
}

void give_up_front(screen_pass& p) {
  long front = p.queue.front()->number;
  give_up_if(p, [&](long epoch, long) { return epoch == front; });
}

void give_up_stale(screen_pass& p, long when) {
  give_up_if(p, [&](long, long t) { return static_cast<double>(when - t) > p.interval + 0.00001; });
}

}  // namespace rinex::screening
