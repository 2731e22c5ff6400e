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
# How many patterns this process has rebuilt from bytes (read by the tests).
_builds = 0


def _pattern(digest: str, model: bytes) -> plialign.Pattern:
    with _patterns_lock:
        if digest in _patterns:
            _patterns.move_to_end(digest)
            return _patterns[digest]
    # Built outside the lock: two threads of one worker may both build it; one copy is kept.
    pattern = plialign.Pattern.from_bytes(model)
    with _patterns_lock:
        global _builds
        _builds += 1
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


def _run_chunk(model: bytes, digest: str, images: list, params, start_pose, fixtures) -> list:
    pattern = _pattern(digest, model)
    return [run_image(pattern, image, params, start_pose, fixtures) for image in images]


# Images per task when the caller does not say: enough tasks for every worker thread to get
# about CHUNKS_PER_THREAD of them (so that a slow image does not leave the others idle at the
# end), each of at most MAX_CHUNK images (so that results keep streaming back); a task of one
# image pays the scheduler's overhead per image, which matters for images of a few milliseconds.
CHUNKS_PER_THREAD = 8
MAX_CHUNK = 16


def _chunk_size(images: int, threads: int) -> int:
    return max(1, min(MAX_CHUNK, images // max(1, threads * CHUNKS_PER_THREAD)))


class _Progress:
    """A line redrawn in place on a terminal: images done, found, failed, rate."""

    # Seconds between redraws: enough to look alive, few enough not to flood a slow terminal.
    REDRAW_SECONDS = 0.1

    def __init__(self, total: int, stream) -> None:
        self.total, self.stream = total, stream
        self.done = self.found = self.failed = 0
        self.started = self.drawn = time.perf_counter()

    def update(self, outcome: dict) -> None:
        self.done += 1
        self.found += outcome["found"]
        self.failed += outcome["error"] is not None
        now = time.perf_counter()
        if now - self.drawn < self.REDRAW_SECONDS and self.done < self.total:
            return
        self.drawn = now
        rate = self.done / max(now - self.started, 1e-9)
        self.stream.write(
            f"\rplialign.batch: {self.done}/{self.total} images, {self.found} found, "
            f"{self.failed} failed, {rate:.1f} images/s"
        )
        if self.done == self.total:
            self.stream.write("\n")
        self.stream.flush()


def _model_bytes(pattern: Union[bytes, plialign.Pattern]) -> bytes:
    if isinstance(pattern, plialign.Pattern):
        if not pattern.is_trained:
            raise plialign.NotTrainedError("plialign.batch.run: the pattern is not trained")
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
    chunk_size: Optional[int] = None,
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
    they finish. chunk_size: images per task (by default a few tasks per worker thread, at most
    MAX_CHUNK images each); the outcomes of a task come back together.
    """
    import distributed

    model = _model_bytes(pattern)
    paths = [os.fspath(p) for p in images]
    if chunk_size is not None and chunk_size < 1:
        raise ValueError(f"chunk_size: expected at least 1 image per task, got {chunk_size}")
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
        if chunk_size is None:
            chunk_size = _chunk_size(len(paths), sum(client.nthreads().values()))
        starts = range(0, len(paths), chunk_size)
        futures = [
            client.submit(
                _run_chunk, shipped, digest, paths[k : k + chunk_size], params, start_pose,
                fixtures, pure=False,
            )
            for k in starts
        ]
        first = {f.key: k for k, f in zip(starts, futures)}
        outcomes: list = [None] * len(paths)
        bar = _Progress(len(paths), sys.stderr) if progress and paths else None
        for future in distributed.as_completed(futures):
            for k, outcome in enumerate(future.result(), start=first[future.key]):
                outcomes[k] = outcome
                if bar:
                    bar.update(outcome)
                if on_result:
                    on_result(k, outcome)
        return outcomes
    finally:
        for closable in owned:
            closable.close()
