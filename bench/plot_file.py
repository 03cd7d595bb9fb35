#!/usr/bin/env python3
"""Draws the whole-file benchmark's figures (the "result <name> <value>" lines of
build/ci/bench/file_load) as one SVG: insert rate against parity level, rebuild time against
bucket size. No library needed.

    build/ci/bench/file_load | tee file_load.out
    bench/plot_file.py file_load.out > bench/file_load.svg
"""
import re
import sys

values = {}
for line in open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin:
    m = re.match(r"result (\S+) (-?[\d.]+)", line)
    if m:
        values.setdefault(m.group(1), []).append(float(m.group(2)))


def median(name):
    v = sorted(values.get(name, []))
    return v[len(v) // 2] if v else 0.0


W, H, PAD = 760, 300, 50
out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" font-family="sans-serif" font-size="12">',
       f'<rect width="{W}" height="{H}" fill="white"/>']


def axes(x0, title, ylabel):
    out.append(f'<text x="{x0 + 150}" y="20" text-anchor="middle" font-size="14">{title}</text>')
    out.append(f'<line x1="{x0}" y1="{H - PAD}" x2="{x0 + 300}" y2="{H - PAD}" stroke="black"/>')
    out.append(f'<line x1="{x0}" y1="{H - PAD}" x2="{x0}" y2="{PAD - 10}" stroke="black"/>')
    out.append(f'<text x="{x0 - 40}" y="{PAD - 18}">{ylabel}</text>')


def yscale(vmax):
    return lambda v: H - PAD - (H - 2 * PAD) * v / vmax if vmax > 0 else H - PAD


# Left: inserts per second by level, the echo baseline as a dashed line.
x0 = 60
axes(x0, "Bulk inserts per second, credit 5", "records/s")
rates = [median(f"insert_level{l}_per_s") for l in range(3)]
echo = median("echo_credit5_per_s")
y = yscale(max(rates + [echo]) * 1.1)
for l, r in enumerate(rates):
    bx = x0 + 30 + l * 90
    out.append(f'<rect x="{bx}" y="{y(r):.1f}" width="60" height="{H - PAD - y(r):.1f}" fill="#4a7ab8"/>')
    out.append(f'<text x="{bx + 30}" y="{y(r) - 4:.1f}" text-anchor="middle">{r:,.0f}</text>')
    out.append(f'<text x="{bx + 30}" y="{H - PAD + 16}" text-anchor="middle">level {l}</text>')
out.append(f'<line x1="{x0}" y1="{y(echo):.1f}" x2="{x0 + 300}" y2="{y(echo):.1f}" stroke="#c0504d" stroke-dasharray="5,4"/>')
out.append(f'<text x="{x0 + 298}" y="{y(echo) - 4:.1f}" text-anchor="end" fill="#c0504d">bare UDP echo {echo:,.0f}</text>')

# Right: time to the first degraded read and to the rebuild, by bucket size.
x0 = 430
axes(x0, "From a data bucket's death", "ms")
sizes = sorted({int(m.group(1)) for k in values for m in [re.match(r"rebuilt_(\d+)_ms", k)] if m})
series = [("rebuilt", "#4a7ab8", "rebuilt onto a spare (kill to file healed)"),
          ("rebuild_order_to_report", "#8064a2", "rebuild order to its report (98)"),
          ("first_read", "#9bbb59", "first degraded read (alert at once)")]
vmax = max([median(f"{s}_{n}_ms") for s, _, _ in series for n in sizes] + [1]) * 1.1
y = yscale(vmax)
for i, (s, color, label) in enumerate(series):
    pts = []
    for j, n in enumerate(sizes):
        px = x0 + 50 + j * (200 / max(len(sizes) - 1, 1))
        v = median(f"{s}_{n}_ms")
        pts.append(f"{px:.1f},{y(v):.1f}")
        out.append(f'<circle cx="{px:.1f}" cy="{y(v):.1f}" r="4" fill="{color}"/>')
        out.append(f'<text x="{px + 6:.1f}" y="{y(v) - 6:.1f}" fill="{color}">{v:.0f}</text>')
        if i == 0:
            out.append(f'<text x="{px:.1f}" y="{H - PAD + 16}" text-anchor="middle">{n:,} records</text>')
    out.append(f'<polyline points="{" ".join(pts)}" fill="none" stroke="{color}"/>')
    out.append(f'<text x="{x0 + 10}" y="{PAD + 14 * i}" fill="{color}">{label}</text>')
out.append("</svg>")
print("\n".join(out))
