#!/usr/bin/env python3
"""How much faster plialign.batch runs a pattern over many images on a Dask LocalCluster than one
process running them one after the other.

    PYTHONPATH=build/python/site python3 python/bench/bench_batch.py [--images 200] [--workers 2]
                                                               [--quick] [--chunk N] [--folder DIR]

The images are scenes of the example board (python/examples/board_scenes.py), written as PNG
files; the pattern is examples/board/board.json with its own run parameters, or with quick ones
(--quick: no angle and scale zones, a few milliseconds an image). Both sides read every image
from its file. Reported: the time of one process, the time of the cluster (with and without its
start-up), the speed-up, and whether every outcome equals the one process's.
"""

import argparse
import pathlib
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))

import distributed  # noqa: E402

import board_scenes  # noqa: E402
import plialign  # noqa: E402
import plialign.batch  # noqa: E402


def without_time(outcome):
    return {k: v for k, v in outcome.items() if k != "seconds"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--images", type=int, default=200)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--quick", action="store_true", help="quick run parameters")
    parser.add_argument("--chunk", type=int, help="images per task (default: plialign.batch's)")
    parser.add_argument("--folder", help="where to write the scenes (default: a scratch folder)")
    args = parser.parse_args()

    pattern = plialign.Pattern.from_description(str(board_scenes.BOARD_JSON))
    if args.quick:
        pattern.run_params = board_scenes.quick_params(pattern.run_params)
    with tempfile.TemporaryDirectory() as scratch:
        paths, _ = board_scenes.write_scenes(args.folder or scratch, args.images)

        started = time.perf_counter()
        serial = [plialign.batch.run_image(pattern, p) for p in paths]
        one = time.perf_counter() - started

        started = time.perf_counter()
        with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1,
                                      processes=True, dashboard_address=None) as cluster:
            with distributed.Client(cluster) as client:
                up = time.perf_counter() - started
                started_batch = time.perf_counter()
                outcomes = plialign.batch.run(pattern.to_bytes(), paths, client=client,
                                              chunk_size=args.chunk)
                batch = time.perf_counter() - started_batch
        total = time.perf_counter() - started

    on_workers = sum(o["seconds"] for o in outcomes) / len(outcomes)
    in_one = sum(o["seconds"] for o in serial) / len(serial)
    same = [without_time(o) for o in outcomes] == [without_time(o) for o in serial]
    found = sum(o["found"] for o in outcomes)
    print(f"{args.images} images, board pattern with {'quick' if args.quick else 'its own'} "
          f"run parameters, {found} found")
    print(f"one process:               {one:7.2f} s  ({one / args.images * 1000:6.1f} ms an image)")
    print(f"Dask, {args.workers} worker processes:  {batch:7.2f} s  "
          f"(cluster start-up {up:.2f} s more, {total:.2f} s in all)")
    print(f"an image took {in_one * 1000:.1f} ms in one process, {on_workers * 1000:.1f} ms on a "
          f"worker (reading and running it)")
    print(f"speed-up:                  {one / batch:7.2f}x  ({one / total:.2f}x with start-up)")
    print(f"outcomes equal to one process's: {'yes' if same else 'NO'}")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
