#!/usr/bin/env python3
"""How much faster two Python threads run one trained pattern than one thread: the library releases
the GIL while it works, so two threads on two free cores should take about half the time.

    PYTHONPATH=build/python/site python3 python/bench/bench_threads.py [--scenes 48] [--repeat 4]

The scenes are shifted boards of the example board (python/examples/board_scenes.py); the pattern
is examples/board/board.json with quick run parameters (no angle and scale zones). Each attempt
times the scenes run one after the other, then on a pool of two threads, and checks that both give
the same results. Reported: the best ratio two threads / one thread, the target (at most
THREAD_TIME_RATIO), and how busy the other processes kept the cores meanwhile (a ratio measured
while they used the cores says little about the library).
"""

import argparse
import os
import pathlib
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))

import board_scenes  # noqa: E402
import plialign  # noqa: E402

# Two threads should take at most this fraction of one thread's time (ideal 0.5).
THREAD_TIME_RATIO = 0.8


def busy_seconds():
    """(CPU seconds the whole machine has been busy or None, CPU seconds of this process)."""
    own = os.times()
    try:
        with open("/proc/stat") as f:
            ticks = [int(v) for v in f.readline().split()[1:9]]
        machine = (sum(ticks) - ticks[3] - ticks[4]) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError):
        machine = None
    return machine, own.user + own.system


def timed(work):
    """(wall seconds of work(), cores other processes used meanwhile, or None)."""
    machine0, own0 = busy_seconds()
    started = time.perf_counter()
    work()
    wall = time.perf_counter() - started
    machine1, own1 = busy_seconds()
    if machine0 is None:
        return wall, None
    return wall, max(0.0, (machine1 - machine0) - (own1 - own0)) / wall


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--scenes", type=int, default=48)
    parser.add_argument("--repeat", type=int, default=4, help="attempts; the best one counts")
    args = parser.parse_args()

    pattern = plialign.Pattern.from_description(str(board_scenes.BOARD_JSON))
    params = board_scenes.quick_params(pattern.run_params)
    board = board_scenes.nominal()
    moves = board_scenes.shifts(args.scenes)
    scenes = [board_scenes.make_scene(board, dx, dy) for dx, dy in moves]

    def one(scene):
        return pattern.run(scene, params=params).to_dicts()

    expected = [one(s) for s in scenes]
    attempts = []
    same = True
    for _ in range(args.repeat):
        threaded = []
        t1, others1 = timed(lambda: [one(s) for s in scenes])

        def parallel():
            with ThreadPoolExecutor(2) as pool:
                threaded[:] = pool.map(one, scenes)

        t2, others2 = timed(parallel)
        same = same and threaded == expected
        busy = None if others1 is None else max(others1, others2)
        attempts.append((t2 / t1, t1, t2, busy))
    ratio, t1, t2, busy = min(attempts)
    print(f"{args.scenes} scenes of the example board, quick run parameters, "
          f"{os.cpu_count()} cores")
    print(f"one thread:  {t1 * 1000:8.1f} ms ({t1 / args.scenes * 1000:.2f} ms a scene)")
    print(f"two threads: {t2 * 1000:8.1f} ms")
    print(f"two threads / one thread: {ratio:.2f} (target <= {THREAD_TIME_RATIO}; "
          f"{'met' if ratio <= THREAD_TIME_RATIO else 'NOT met'})"
          + ("" if busy is None else f"; other processes used {busy:.2f} cores meanwhile"))
    print(f"results of two threads equal to one thread's: {'yes' if same else 'NO'}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
