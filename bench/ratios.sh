#!/usr/bin/env bash
# Our figures against curl and aria2c -x4, from the raw per-run TSV of anchors.sh:
# medians of wall and CPU per case, the largest RSS, and the ratios the targets name.
set -euo pipefail
RAW=$1
awk -F'\t' '
  function median(key,   n, i, j, t, a) {
    n = split(vals[key], a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] + 0 > a[j] + 0; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
    if (n == 0) return "nan"
    return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  NR > 1 && $2 !~ /^local/ {
    k = $1 SUBSEP $2
    vals[k "w"] = vals[k "w"] " " $4; vals[k "c"] = vals[k "c"] " " $5
    if ($6 + 0 > rss[k]) rss[k] = $6 + 0
    ok[k] += $7; runs[k]++; cases[$2] = 1
  }
  END {
    printf "%-7s %9s %9s %8s %6s %11s %11s %10s %11s\n", "case", "wall_s", "cpu_s", "rss_MiB", "md5ok", "wall/curl", "wall/aria4", "cpu/curl", "cpu/aria4"
    for (c in cases) {
      k = "kestrix" SUBSEP c; kc = "curl" SUBSEP c; ka = "aria2c-x4" SUBSEP c
      if (!(k in runs)) continue
      w = median(k "w"); u = median(k "c")
      wc = (kc in runs) ? sprintf("%.2f", w / median(kc "w")) : "-"
      wa = (ka in runs) ? sprintf("%.2f", w / median(ka "w")) : "-"
      uc = (kc in runs && median(kc "c") > 0) ? sprintf("%.2f", u / median(kc "c")) : "-"
      ua = (ka in runs && median(ka "c") > 0) ? sprintf("%.2f", u / median(ka "c")) : "-"
      printf "%-7s %9.3f %9.2f %8.1f %3d/%-2d %11s %11s %10s %11s\n", c, w, u, rss[k] / 1024, ok[k], runs[k], wc, wa, uc, ua
    }
    print "(kestrix-fetch medians; targets: fast wall/curl <= 1.25, wall/aria4 <= 0.5, cpu/curl <= 1.5;"
    print " paced wall/aria4 <= 0.9, cpu/aria4 <= 1; rss <= 16 MiB on fast)"
  }' "$RAW"
