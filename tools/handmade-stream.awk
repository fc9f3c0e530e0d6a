# A small hand-made observation stream: a few stations and satellites of
# both systems at 30 s, with noise and a handful of planted events.
#   awk -v epochs=30 -f tools/handmade-stream.awk > stream.obs
# Deterministic: its own random generator, not awk's rand().
function urand() { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648 }
function gauss(   s, i) { s = 0; for (i = 0; i < 12; i++) s += urand(); return s - 6 }
BEGIN {
  if (epochs == "") epochs = 30
  seed = 20261218
  c = 299792458
  nsta = split("abcd gpsm wtzr", sta, " ")
  nsat = split("G12:3 G12:7 E15:11 E15:19", sat, " ")
  for (e = 0; e < epochs; e++) {
    t = 3600 + 30 * e
    for (s = 1; s <= nsta; s++) {
      for (k = 1; k <= nsat; k++) {
        split(sat[k], q, ":"); code = q[1]; prn = q[2] + 0
        f1 = 1575420000; f2 = (code == "G12") ? 1227600000 : 1176450000
        g = (f1 / f2) * (f1 / f2)
        r = 21000000 + 1000000 * k + 700 * s + (300 - 40 * k) * (t - 3600) + 0.02 * (t - 3600) * (t - 3600) / 60
        ion = 2 + 0.5 * k + 0.0004 * (t - 3600) * (1 + 0.2 * s)
        n1 = 1000 * k + 37 * s; n2 = 800 * k + 29 * s
        tag = 0
        # planted events, by station, satellite and epoch
        if (s == 1 && k == 2 && e >= 18) n1 += 1                  # slip (1,0)
        if (s == 2 && k == 3 && e >= 15) n1 += 10                  # slip (10,0) at gpsm
        if (s == 1 && k == 1 && e >= 25) n2 += 40                  # slip (0,40): breaks the arc
        if (s == 3 && k == 1 && e == 14) ion += 0.2                 # single-epoch outlier
        if (s == 1 && k == 4 && e >= 20) tag = 1                    # upstream arc tag change
        if (s == 3 && k == 4 && e >= 11 && e <= 13) continue        # data gap
        l1 = r - ion + n1 * c / f1 + 0.002 * gauss()
        l2 = r - ion * g + n2 * c / f2 + 0.002 * gauss()
        p1 = r + ion + 0.3 * gauss()
        p2 = r + ion * g + 0.3 * gauss()
        if (s == 2 && k == 1 && e == 9) p2 += 1500                  # implausible code difference
        line = sprintf("24 209 %d %s %s %d %.4f %.4f %.4f %.4f %d 0 0 %d 0", t, sta[s], code, prn, l1, l2, p1, p2, tag, e)
        print line
        if (s == 1 && k == 1 && e == 10) print line                 # repeated epoch
      }
    }
  }
}
