#!/usr/bin/python3
"""Draws the benchmark's ratios as a bar chart (PNG).

    bench/chart.py RATIOS.json OUT.png

RATIOS.json holds [[label, ratio], ...], each ratio bramblex over the best
peer so that above 1 is better. Run by bench/run.py with Debian's python3,
where python3-matplotlib is installed.
"""
import json
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def main():
    with open(sys.argv[1]) as f:
        rows = json.load(f)
    labels = [r[0] for r in rows]
    values = [r[1] for r in rows]
    fig, ax = plt.subplots(figsize=(8, 0.45 * len(labels) + 1.2))
    ax.barh(range(len(labels)), values, color=["tab:green" if v >= 1 else "tab:orange" for v in values])
    ax.axvline(1.0, color="black", linewidth=0.8)
    ax.set_yticks(range(len(labels)))
    ax.set_yticklabels(labels)
    ax.invert_yaxis()
    ax.set_xlabel("bramblex relative to the best peer (above 1: better)")
    for i, v in enumerate(values):
        ax.text(v, i, " %.2f" % v, va="center")
    fig.tight_layout()
    fig.savefig(sys.argv[2], dpi=100)


if __name__ == "__main__":
    main()
