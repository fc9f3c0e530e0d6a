#include "helptext.h"

#include <cctype>
#include <cstdint>
#include <vector>

namespace stage {

namespace {

size_t indent_of(std::string_view l) {
  size_t n = 0;
  while (n < l.size() && l[n] == ' ') ++n;
  return n;
}

// Where a line's text goes on when folded: an option's description column
// ("  --opt ARG   text"), the line's own indent when it goes on an option's
// text (at that column) or the next line's indent when that one goes on
// the same text, else the indent and four more (a paragraph at the margin
// stays there).
size_t body_column(std::string_view l, std::string_view next, size_t option_col) {
  size_t lead = indent_of(l);
  if (lead < l.size() && l[lead] == '-') {
    size_t gap = l.find("  ", lead);
    if (gap != std::string_view::npos) {
      size_t text = l.find_first_not_of(' ', gap);
      if (text != std::string_view::npos && text < l.size() / 2 + 20) return text;
    }
  }
  if (lead == 0 || lead == option_col) return lead;
  if (!next.empty() && next.find_first_not_of(' ') != std::string_view::npos) {
    size_t at = indent_of(next);
    bool goes_on = at > lead || std::islower(static_cast<unsigned char>(next[at])) != 0 || next[at] == '(';
    if (at >= lead && next[at] != '-' && goes_on) return at;
  }
  return lead + 4;
}

// The place to cut a line too long: after the text that fits, at a blank,
// or within a list (after a '/' or ',') when a blank would leave the line
// less than half full.
size_t cut_at(std::string_view l, size_t from, size_t width) {
  size_t blank = 0, mark = 0;
  for (size_t i = width; i > from && blank == 0; --i)
    if (l[i] == ' ') blank = i;
  for (size_t i = width - 1; i > from && mark == 0; --i)
    if (l[i] == '/' || l[i] == ',') mark = i + 1;
  size_t half = from + (width - from) / 2;
  if (blank > half || (blank > from && mark <= blank)) return blank;
  if (mark > from) return mark;
  return blank > from ? blank : width;  // one word longer than the line: cut where it must
}

}  // namespace

std::string fold_help(std::string_view text, size_t width) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) nl = text.size();
    lines.emplace_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  bool ends_with_newline = !text.empty() && text.back() == '\n';
  std::string out;
  size_t option_col = SIZE_MAX;  // of the last option line
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = lines[i];
    size_t col =
        body_column(line, i + 1 < lines.size() ? std::string_view(lines[i + 1]) : std::string_view(), option_col);
    size_t lead = indent_of(line);
    if (lead < line.size() && line[lead] == '-') option_col = col;
    if (line.empty() || lead == 0) option_col = SIZE_MAX;
    bool merged = false;
    while (line.size() > width) {
      size_t cut = cut_at(line, col, width);
      std::string rest = line.substr(cut);
      rest.erase(0, rest.find_first_not_of(' '));
      line.resize(cut);
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + "\n";
      // the same sentence goes on in the next line: the rest joins it
      const std::string* next = i + 1 < lines.size() ? &lines[i + 1] : nullptr;
      if (next != nullptr && indent_of(*next) == col && next->size() > col &&
          (std::islower(static_cast<unsigned char>((*next)[col])) != 0 || (*next)[col] == '(')) {
        lines[i + 1] = std::string(col, ' ') + rest + " " + next->substr(col);
        merged = true;
        break;
      }
      line = std::string(col, ' ') + rest;
    }
    if (merged) continue;
    out += line;
    if (i + 1 < lines.size() || ends_with_newline) out += "\n";
  }
  return out;
}

void put_help(std::string_view text, std::FILE* to) { std::fputs(fold_help(text).c_str(), to); }

}  // namespace stage
