#!/usr/bin/env python3
"""Prints one table of the main job's benchmarks: each benchmark's headline
figures, their goals and whether they are met.

    bench_table.py RESULTS_DIR BENCH...

RESULTS_DIR holds each benchmark's output as BENCH.txt. A line that names a
goal ("... (goal <= 1.3): 1.05 ...", "goal: no difference", ", goal <= 5000
us") is a headline with its goal; a benchmark without one shows the line that
sums it up, with no goal.
"""
import os
import re
import sys

# The line that sums up a benchmark that sets no goal.
HEADLINES = {
    "voice_bench": r"^a note with all",
    "self_drawn_paint_bench": r"ms per paint",
    "skin_image_bench": r"^cold / warm",
    "render_bench": r"^the demo against the plain sine synth",
    "instances_bench": r"^instances per core",
}
NUMBER = r"[-+]?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?"


def first_number(text):
    m = re.search(r"median\s+(" + NUMBER + ")", text) or re.search(NUMBER, text)
    return float(m.group(1) if m and m.lastindex else m.group(0)) if m else None


def goal_row(line):
    """(what, figure, goal, met) for a line naming a goal, else None."""
    m = re.search(r"\(?(?:the [^():]*?)?goal(?::\s*|\s+)([^)]*)\)?", line)
    if not m:
        return None
    goal = m.group(1).strip().rstrip(",")
    before, after = line[:m.start()].rstrip(" ,(:"), line[m.end():].strip()
    if after.startswith(":"):
        after = after[1:].strip()
    # "name: figure, goal ..." or "name (goal ...): figure".
    if after:
        what, figure = before, after
    elif ": " in before:
        what, figure = before.rsplit(": ", 1)
    elif " median " in before:
        what, figure = before.split(" median ", 1)
        figure = "median " + figure
    else:
        what, figure = before, ""
    value = first_number(figure)
    met = "?"
    if "no difference" in goal:
        if value is not None:
            met = "yes" if abs(value - 1.0) <= 0.1 else "no"
    else:
        g = re.match(r"(<=|>=|<|>)\s*(" + NUMBER + ")", goal)
        if g and value is not None:
            limit = float(g.group(2))
            ok = {"<=": value <= limit, ">=": value >= limit, "<": value < limit, ">": value > limit}[g.group(1)]
            met = "yes" if ok else "no"
    return what.strip(), figure.strip(), goal, met


def short(figure):
    """A median with its interquartile range and unit, else the figure as it is."""
    m = re.search(r"median\s+(" + NUMBER + r")\s*(ms|us|ns|%)?", figure)
    if not m:
        return figure
    unit = m.group(2)
    if not unit:
        after = re.search(r"\)\s*(ms|us|ns|%)", figure[m.end():])
        unit = after.group(1) if after else None
    text = m.group(1) + (" " + unit if unit else "")
    iqr = re.search(r"IQR\s+(" + NUMBER + r")\s*\.\.\s*(" + NUMBER + ")", figure)
    spread = re.search(r"spread\s+(" + NUMBER + r")\s*\.\.\s*(" + NUMBER + ")", figure)
    if iqr or spread:
        r = iqr or spread
        text += " (%s %s..%s)" % ("IQR" if iqr else "spread", r.group(1), r.group(2))
    return text


def rows_of(bench, text):
    rows = []
    for line in text.splitlines():
        line = line.strip()
        if "goal" in line:
            row = goal_row(line)
            if row:
                rows.append((row[0], short(row[1]), row[2], row[3]))
    if rows:
        return rows
    pattern = HEADLINES.get(bench)
    for line in text.splitlines():
        line = line.strip()
        if (pattern and re.search(pattern, line)) or (not pattern and "skipped" in line):
            what, _, figure = line.partition(": ")
            return [(what, short(figure), "-", "no goal")]
    return [("(no headline found)", "", "-", "?")]


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    folder, benches = sys.argv[1], sys.argv[2:]
    table = []
    for bench in benches:
        path = os.path.join(folder, bench + ".txt")
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            table.append((bench, "(did not run)", "", "-", "?"))
            continue
        for i, (what, figure, goal, met) in enumerate(rows_of(bench, text)):
            table.append((bench if i == 0 else "", what, figure, goal, met))
    widths = [max(len(r[k]) for r in table + [("benchmark", "headline", "figure", "goal", "met")])
              for k in range(5)]
    widths[1] = min(widths[1], 60)
    widths[2] = min(widths[2], 48)
    def cut(text, width):
        return text if len(text) <= width else text[: width - 3] + "..."
    def show(r):
        return "  ".join([r[0].ljust(widths[0]), cut(r[1], widths[1]).ljust(widths[1]),
                          cut(r[2], widths[2]).ljust(widths[2]), r[3].ljust(widths[3]), r[4]])
    print("Benchmarks: headline figures against their goals")
    print(show(("benchmark", "headline", "figure", "goal", "met")))
    print("  ".join("-" * w for w in widths))
    for r in table:
        print(show(r))
    met = sum(1 for r in table if r[4] == "yes")
    missed = sum(1 for r in table if r[4] == "no")
    print(f"{met} goals met, {missed} missed, {sum(1 for r in table if r[4] == 'no goal')} figures without a goal")
    return 0


if __name__ == "__main__":
    sys.exit(main())
