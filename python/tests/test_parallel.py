"""Parallel runs: Python threads sharing one pattern (the GIL is released while the library
works), and batches on a Dask cluster of worker processes, each against the same runs made one by
one in this process."""

import os
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import plialign as pa
import plialign.batch as batch
from conftest import make_scene, shifts, true_origin, write_scenes

# Two threads must take at most this fraction of the serial time (ideal 0.5 on two free cores).
# A timing says nothing when other processes took the cores meanwhile: an attempt in which they
# used more than OTHERS_MAX_CORES on average does not count, and the test is skipped when no
# attempt of ATTEMPTS was undisturbed.
THREAD_TIME_RATIO = 0.8
OTHERS_MAX_CORES = 0.25
ATTEMPTS = 4


def _busy_seconds():
    """(CPU seconds the whole machine has been busy, CPU seconds of this process); the first is
    None where /proc/stat cannot tell it."""
    own = os.times()
    try:
        with open("/proc/stat") as f:
            ticks = [int(v) for v in f.readline().split()[1:9]]
        busy = sum(ticks) - ticks[3] - ticks[4]  # all but idle and iowait
        machine = busy / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError):
        machine = None
    return machine, own.user + own.system


def _timed(work):
    """(wall seconds of work(), cores that other processes used meanwhile)."""
    machine0, own0 = _busy_seconds()
    started = time.perf_counter()
    work()
    wall = time.perf_counter() - started
    machine1, own1 = _busy_seconds()
    if machine0 is None:
        return wall, 0.0
    return wall, max(0.0, (machine1 - machine0) - (own1 - own0)) / wall


def _without_time(outcome):
    return {k: v for k, v in outcome.items() if k != "seconds"}


@pytest.mark.skipif((os.cpu_count() or 1) < 2, reason="needs two cores")
def test_two_threads_run_one_pattern_in_parallel(board_pattern, nominal, quick_params):
    scenes = [make_scene(nominal, dx, dy) for dx, dy in shifts(8)] * 6

    def one(scene):
        return board_pattern.run(scene, params=quick_params)

    expected = [one(s).to_dicts() for s in scenes]
    threaded = []

    def serial():
        for s in scenes:
            one(s)

    def parallel():
        with ThreadPoolExecutor(2) as pool:
            threaded[:] = pool.map(one, scenes)

    undisturbed = []
    for _ in range(ATTEMPTS):
        t1, others1 = _timed(serial)
        t2, others2 = _timed(parallel)
        assert [r.to_dicts() for r in threaded] == expected
        if max(others1, others2) <= OTHERS_MAX_CORES:
            undisturbed.append(t2 / t1)
            if undisturbed[-1] <= THREAD_TIME_RATIO:
                break
    if not undisturbed:
        pytest.skip("other processes kept the cores busy during every attempt")
    assert min(undisturbed) <= THREAD_TIME_RATIO, f"two threads / one thread: {undisturbed}"


@pytest.fixture(scope="module")
def scene_files(tmp_path_factory):
    """200 scenes (shifted boards, each with its own noise) as PNG files, and their shifts."""
    return write_scenes(tmp_path_factory.mktemp("scenes"), 200)


@pytest.fixture(scope="module")
def quick_pattern(board_pattern, quick_params):
    """The board pattern with its quick run parameters as the ones it holds."""
    pattern = pa.Pattern.from_bytes(board_pattern.to_bytes())
    pattern.run_params = quick_params
    return pattern


def test_a_local_cluster_gives_the_single_process_results(quick_pattern, scene_files, tmp_path):
    paths, moves = scene_files
    missing = str(tmp_path / "missing.png")
    images = paths + [missing]
    expected = [_without_time(batch.run_image(quick_pattern, p)) for p in images]
    finished = []
    outcomes = batch.run(quick_pattern.to_bytes(), images, n_workers=2, progress=False,
                         on_result=lambda k, o: finished.append((k, o["image"])))
    assert [_without_time(o) for o in outcomes] == expected
    # Every outcome streamed back once, each with its own index.
    assert sorted(finished) == [(k, p) for k, p in enumerate(images)]
    for outcome, (dx, dy) in zip(outcomes, moves):
        assert outcome["found"] and outcome["error"] is None
        assert outcome["results"][0]["score"] == outcome["score"]
        np.testing.assert_allclose(outcome["pose"]["translation"], true_origin(dx, dy), atol=0.05)
    assert not outcomes[-1]["found"] and "missing.png" in outcomes[-1]["error"]
    assert outcomes[-1]["pose"] is None and outcomes[-1]["results"] == []


def _patterns_built():
    return batch._builds, len(batch._patterns)


def test_the_pattern_is_rebuilt_once_per_worker(quick_pattern, scene_files):
    distributed = pytest.importorskip("distributed")
    paths, _ = scene_files
    params = quick_pattern.run_params
    params.num_to_find = 2
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster:
        with distributed.Client(cluster) as client:
            first = batch.run(quick_pattern, paths[:12], params=params, client=client,
                              chunk_size=1)
            again = batch.run(quick_pattern, paths[:12], params=params, client=client,
                              chunk_size=5)
            assert [_without_time(o) for o in first] == [_without_time(o) for o in again]
            per_worker = client.run(_patterns_built)
        # A scheduler given by its address.
        by_address = batch.run(quick_pattern, paths[:3], scheduler=cluster.scheduler_address)
    with pytest.raises(ValueError, match="chunk_size"):
        batch.run(quick_pattern, paths[:3], client=object(), chunk_size=0)
    with pytest.raises(pa.NotTrainedError):
        batch.run(pa.Pattern(), paths[:3], client=object())
    with pytest.raises(TypeError, match="model file"):
        batch.run("board.plia", paths[:3], client=object())
    # 24 images, and each worker rebuilt the pattern at most once.
    assert len(per_worker) == 2
    assert all(built == kept <= 1 for built, kept in per_worker.values())
    assert sum(built for built, _ in per_worker.values()) >= 1
    assert [_without_time(o) for o in by_address] == [
        _without_time(batch.run_image(quick_pattern, p)) for p in paths[:3]]
    assert [_without_time(o) for o in first] == [
        _without_time(batch.run_image(quick_pattern, p, params=params)) for p in paths[:12]]
