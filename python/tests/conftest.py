"""Fixtures of the plialign tests: the example board of the repository (examples/board: its
arrangement description and nominal drawing), scenes made from it by known shifts
(python/examples/board_scenes.py), and the pattern trained from it.

The tests import the package from PYTHONPATH (the build registers them with PYTHONPATH pointing
at the build's package); PLIA_CLI names the command-line tool when it was built.
"""

import os
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "examples"))

import plialign  # noqa: E402
from board_scenes import (  # noqa: E402,F401
    BOARD_JSON, NOMINAL_PNG, make_scene, quick_params as _quick, shifts, true_origin,
    write_scenes)
import board_scenes  # noqa: E402


@pytest.fixture(scope="session")
def nominal():
    """The nominal board drawing, (400, 560) uint8: its pixels are board coordinates."""
    return board_scenes.nominal()


@pytest.fixture(scope="session")
def board_pattern():
    """The pattern of examples/board/board.json, trained, with its run parameters."""
    return plialign.Pattern.from_description(str(BOARD_JSON))


@pytest.fixture(scope="session")
def quick_params(board_pattern):
    """The board's run parameters made quick (board_scenes.quick_params), for the tests that run
    many images."""
    return _quick(board_pattern.run_params)


@pytest.fixture(scope="session")
def cli():
    """The command-line tool, or a skip when it was not built."""
    path = os.environ.get("PLIA_CLI")
    if not path or not os.path.exists(path):
        pytest.skip("the command-line tool plia was not built (PLIA_CLI is not set)")
    return path
