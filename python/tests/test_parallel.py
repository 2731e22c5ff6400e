"""Parallel runs: Python threads sharing one pattern, and batches on a Dask cluster of worker
processes, each against the same runs made one by one in this process."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import plialign as pa
import plialign.batch as batch
from conftest import make_scene, shifts, true_origin, write_scenes


def test_two_threads_running_one_pattern_give_the_results_of_one(board_pattern, nominal,
                                                                 quick_params):
    # How much faster two threads are is measured by python/bench/bench_threads.py.
    scenes = [make_scene(nominal, dx, dy) for dx, dy in shifts(8)] * 6

    def one(scene):
        return board_pattern.run(scene, params=quick_params).to_dicts()

    expected = [one(s) for s in scenes]
    with ThreadPoolExecutor(2) as pool:
        threaded = list(pool.map(one, scenes))
    assert threaded == expected


def _without_time(outcome):
    return {k: v for k, v in outcome.items() if k != "seconds"}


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
