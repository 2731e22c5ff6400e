"""Runs a trained pattern over many image files on a Dask distributed cluster.

    import plialign, plialign.batch
    pattern = plialign.Pattern.from_description("board.json")
    outcomes = plialign.batch.run(pattern.to_bytes(), ["a.png", "b.png"])
    for o in outcomes:
        print(o["image"], o["found"], o["score"])

The pattern travels once to each worker (scattered to every worker as the bytes of a model file)
and is rebuilt there once per worker process, whatever the number of images. Results come back
as the images finish, with a progress line on a terminal, and are returned in input order.

Each outcome is a dict with the fields of the command-line tool's JSON result, taken from the
best result of the image: "found", "score", "pose" ({"matrix", "translation", "angle", "scale",
"aspect", "skew", "linear"}), "messages", "fitRms", "residuals", "subModels"; and "image" (the
path as given), "results" (every result of the image, best first, each with those fields),
"error" (None, or the text of the error that stopped the image: an unreadable file, a failed
run) and "seconds" (reading and running the image on its worker). An image without any result
has found False, score 0.0, pose None, fitRms None and empty lists.

Workers import plialign: on a cluster of other machines it must be installed there; a
LocalCluster's worker processes inherit this process's environment (PYTHONPATH included).
"""

from __future__ import annotations

import hashlib
import os
import sys
import threading
import time
from collections import OrderedDict
from typing import Any, Callable, Iterable, Optional, Sequence, Union

import plialign

__all__ = ["run", "run_image"]

# Patterns rebuilt in this process, by the digest of their bytes: a worker rebuilds a pattern
# (which retrains its search engines) once, not once per image. A few are kept, for workers
# that serve several batches.
_PATTERN_CACHE_SIZE = 4
_patterns: "OrderedDict[str, plialign.Pattern]" = OrderedDict()
_patterns_lock = threading.Lock()


def _pattern(digest: str, model: bytes) -> plialign.Pattern:
    with _patterns_lock:
        if digest in _patterns:
            _patterns.move_to_end(digest)
            return _patterns[digest]
    # Built outside the lock: two threads of one worker may both build it; one copy is kept.
    pattern = plialign.Pattern.from_bytes(model)
    with _patterns_lock:
        _patterns.setdefault(digest, pattern)
        _patterns.move_to_end(digest)
        while len(_patterns) > _PATTERN_CACHE_SIZE:
            _patterns.popitem(last=False)
        return _patterns[digest]


def _outcome(image: str, results: list, error: Optional[str], seconds: float) -> dict:
    best = results[0] if results else None
    return {
        "image": image,
        "found": bool(best and best["found"]),
        "score": best["score"] if best else 0.0,
        "pose": best["pose"] if best else None,
        "messages": best["messages"] if best else [],
        "fitRms": best["fitRms"] if best else None,
        "residuals": best["residuals"] if best else [],
        "subModels": best["subModels"] if best else [],
        "results": results,
        "error": error,
        "seconds": seconds,
    }


def run_image(
    pattern: plialign.Pattern,
    image: str,
    params: Optional[plialign.RunParams] = None,
    start_pose: Any = None,
    fixtures: Sequence = (),
) -> dict:
    """The outcome dict (see the module's description) of one image file, in this process."""
    started = time.perf_counter()
    try:
        pixels = plialign.read_image(os.fspath(image))
        results = pattern.run(pixels, start_pose=start_pose, fixtures=fixtures, params=params)
        return _outcome(str(image), results.to_dicts(), None, time.perf_counter() - started)
    except plialign.Error as e:
        return _outcome(str(image), [], str(e), time.perf_counter() - started)


def _run_on_worker(model: bytes, digest: str, image: str, params, start_pose, fixtures) -> dict:
    return run_image(_pattern(digest, model), image, params, start_pose, fixtures)


class _Progress:
    """A line redrawn in place on a terminal: images done, found, failed."""

    def __init__(self, total: int, stream) -> None:
        self.total, self.stream = total, stream
        self.done = self.found = self.failed = 0
        self.started = time.perf_counter()

    def update(self, outcome: dict) -> None:
        self.done += 1
        self.found += outcome["found"]
        self.failed += outcome["error"] is not None
        rate = self.done / max(time.perf_counter() - self.started, 1e-9)
        self.stream.write(
            f"\rplialign.batch: {self.done}/{self.total} images, {self.found} found, "
            f"{self.failed} failed, {rate:.1f} images/s"
        )
        if self.done == self.total:
            self.stream.write("\n")
        self.stream.flush()


def _model_bytes(pattern: Union[bytes, plialign.Pattern]) -> bytes:
    if isinstance(pattern, plialign.Pattern):
        return pattern.to_bytes()
    if isinstance(pattern, (bytes, bytearray, memoryview)):
        return bytes(pattern)
    raise TypeError(
        "pattern: expected the bytes of a model file (Pattern.to_bytes()) or a plialign.Pattern"
    )


def run(
    pattern: Union[bytes, plialign.Pattern],
    images: Iterable[Union[str, os.PathLike]],
    params: Optional[plialign.RunParams] = None,
    start_pose: Any = None,
    fixtures: Sequence = (),
    *,
    client=None,
    scheduler: Optional[str] = None,
    n_workers: Optional[int] = None,
    progress: Optional[bool] = None,
    on_result: Optional[Callable[[int, dict], None]] = None,
) -> list:
    """Runs a trained pattern on every image file on a Dask cluster; outcomes in input order.

    pattern: the bytes of a model file (Pattern.to_bytes(), or a file `plia train` wrote), or a
    Pattern. params, start_pose and fixtures are those of Pattern.run; params and start_pose
    default to the ones the pattern holds.

    The cluster: `client` (a distributed.Client) when given, else a client of the scheduler at
    `scheduler` (an address such as "tcp://10.0.0.5:8786"), else a LocalCluster of `n_workers`
    worker processes (os.cpu_count() by default) with one thread each, closed afterwards.

    progress: a progress line on standard error (by default when it is a terminal).
    on_result(index, outcome) is called in this process as each image finishes, in the order
    they finish.
    """
    import distributed

    model = _model_bytes(pattern)
    paths = [os.fspath(p) for p in images]
    if progress is None:
        progress = sys.stderr.isatty()
    digest = hashlib.sha256(model).hexdigest()

    owned = []
    if client is None:
        if scheduler is not None:
            client = distributed.Client(scheduler)
        else:
            cluster = distributed.LocalCluster(
                n_workers=n_workers or os.cpu_count() or 1,
                threads_per_worker=1,
                processes=True,
                dashboard_address=None,
            )
            owned.append(cluster)
            client = distributed.Client(cluster)
        owned.insert(0, client)
    try:
        [shipped] = client.scatter([model], broadcast=True, hash=False)
        futures = [
            client.submit(
                _run_on_worker, shipped, digest, path, params, start_pose, fixtures, pure=False
            )
            for path in paths
        ]
        position = {f.key: k for k, f in enumerate(futures)}
        outcomes: list = [None] * len(paths)
        bar = _Progress(len(paths), sys.stderr) if progress and paths else None
        for future in distributed.as_completed(futures):
            k = position[future.key]
            outcomes[k] = future.result()
            if bar:
                bar.update(outcomes[k])
            if on_result:
                on_result(k, outcomes[k])
        return outcomes
    finally:
        for closable in owned:
            closable.close()
