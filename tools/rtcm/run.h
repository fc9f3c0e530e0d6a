// The run over all sources: one thread waits on every connection at once,
// writes each epoch the moment it is complete, reconnects what drops, and
// ends when every file and standard input has ended.
#pragma once

#include <csignal>
#include <vector>

#include "rtcm_source.h"

namespace rtcm {

// Run until every source has ended, a stop signal has come (stop is set by
// its handler), or a caster refuses a source for good; the exit status.
int run_sources(std::vector<source>& sources, const live_settings& live, bool quiet, const volatile sig_atomic_t& stop);

// The summary of every source on standard error.
void print_summary(const std::vector<source>& sources, bool final_one, double now);

}  // namespace rtcm
