# Lay a stream of observation records out anew, the values as they are
# (phases, in the column layout, moved to any magnitude and sign), in one
# of the layouts the free form allows:
#   awk -v layout=NAME -f bench/layout.awk < in.obs > out.obs
# NAME: bench   as it comes (single blanks)
#       columns as a Fortran program writes the record: fields right-aligned
#               in padded columns, phases less a whole number of kilometres
#               (negative, small and large), codes with four decimals
#       tabs    one tab between fields
#       commas  a comma and a blank between fields
#       mixed   each record another: blanks, tabs, commas, signs, values in
#               E notation, wide tags and pass fields
BEGIN {
  if (layout == "") layout = "bench"
  known = "bench columns tabs commas mixed"
  if (index(" " known " ", " " layout " ") == 0) {
    print "layout.awk: layout must be one of: " known > "/dev/stderr"
    exit 2
  }
}
NF < 15 { print; next }
layout == "bench" { print; next }
layout == "columns" {
  # a link's phases less whole kilometres: the same for every epoch of it
  key = $4 " " $6
  if (!(key in shift)) shift[key] = 1000 * int(($7 + 0) / 1000) + ((++links % 7) - 3) * 3000000
  printf "%4d%5d%7d %-4s %-3s%4d%19.5f%19.5f%16.4f%16.4f%6d%5d%5d%5d%5d\n", $1, $2, $3, $4, $5, $6,
    $7 - shift[key], $8 - shift[key], $9, $10, $11, $12, $13, $14, $15
  next
}
layout == "tabs" || layout == "commas" {
  sep = layout == "tabs" ? "\t" : ", "
  line = $1
  for (i = 2; i <= 15; ++i) line = line sep $i
  print line
  next
}
layout == "mixed" {
  k = NR % 5
  sep = k == 0 ? " " : k == 1 ? "\t" : k == 2 ? " , " : k == 3 ? "   " : ",\t"
  line = (k == 4 ? "+" : "") $1
  for (i = 2; i <= 15; ++i) {
    v = $i
    if (k == 2 && i >= 7 && i <= 10) v = sprintf("%.15E", $i)          # E notation
    else if (k == 3 && i >= 7 && i <= 10) v = sprintf("%.3f", $i)      # fewer decimals
    else if (k == 4 && (i == 6 || i >= 11)) v = "+" v                  # signed integers
    else if (k == 1 && i >= 11) v = sprintf("%08d", $i)                # wide, zero-padded
    line = line sep v
  }
  print line
}
