// The output record: one line of 109 fixed columns per accepted observation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "io/record.h"

namespace vantry {

constexpr size_t out_line_len = 110;  // 109 columns and the line feed

// Integer right-justified in width columns; asterisks when it does not fit.
void put_int(char* dst, int width, int32_t v);

// Real in 14 columns, fixed with four decimals, rounded from its exact value
// with ties to even; NaN, Infinity, -Infinity as words; asterisks when too wide.
void put_real14(char* dst, double v);

// Lay out the output record in line (out_line_len bytes).
void format_output(char* line, const obs_record& rec, const char* stanam, double lev1,
                   double lev2, int32_t arcno);

// Write the output record to fd with one write (a negative fd only lays the
// line out); false with errno set when the descriptor refuses it.
bool write_output(int fd, const obs_record& rec, const char* stanam, double lev1, double lev2,
                  int32_t arcno);

}  // namespace vantry
