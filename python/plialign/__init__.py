"""Flexible multi-part pattern finding in 8-bit grey images.

A pattern is trained from an Arrangement of SubModels (image regions, synthetic wireframe shapes,
blank placeholders) at nominal poses, then run on images given as plialign.Image or as 2-D numpy
arrays of dtype uint8. Errors are plialign.Error and its subclasses, with the library's error
number in ``error_number``.

    import plialign
    pattern = plialign.Pattern.from_description("board.json")
    results = pattern.run(image)          # image: numpy.ndarray, dtype uint8, shape (h, w)
    best = results[0]
    print(best.score, best.pose.matrix)

``plialign.batch`` runs a trained pattern over many image files on a Dask cluster.
"""

from ._plialign import *  # noqa: F401,F403
from ._plialign import __version__  # noqa: F401

from . import _plialign as _compiled

# The compiled classes present themselves, and pickle, as members of this package.
for _name in dir(_compiled):
    _obj = getattr(_compiled, _name)
    if isinstance(_obj, type) and _obj.__module__ == _compiled.__name__:
        _obj.__module__ = __name__
del _name, _obj


def __getattr__(name):
    # plialign.batch imports Dask, which takes a while: only when asked for.
    if name == "batch":
        import importlib

        return importlib.import_module(".batch", __name__)
    raise AttributeError(f"module 'plialign' has no attribute {name!r}")
