"""Fixtures of the plialign tests: the example board of the repository (examples/board: its
arrangement description and nominal drawing), scenes made from it by known shifts, and the
pattern trained from it.

The tests import the package from PYTHONPATH (the build registers them with PYTHONPATH pointing
at the build's package); PLIA_CLI names the command-line tool when it was built.
"""

import os
import pathlib

import numpy as np
import pytest

import plialign

REPO = pathlib.Path(__file__).resolve().parents[2]
BOARD_JSON = REPO / "examples" / "board" / "board.json"
NOMINAL_PNG = REPO / "examples" / "board" / "nominal.png"

# The description's start pose puts the board's top-left corner at PLACEMENT in a scene of
# SCENE_SHAPE, on a plain background; the arrangement's origin is the board's centre.
SCENE_SHAPE = (480, 640)
PLACEMENT = (40, 40)
BACKGROUND = 150
ORIGIN_IN_BOARD = (280.0, 200.0)


@pytest.fixture(scope="session")
def nominal():
    """The nominal board drawing, (400, 560) uint8: its pixels are board coordinates."""
    return np.asarray(plialign.read_image(str(NOMINAL_PNG)))


def make_scene(nominal, dx, dy, noise_seed=None):
    """The board shifted by whole pixels (dx, dy) from its nominal placement, optionally with a
    little noise of its own; the true pose is the translation by the board centre's place."""
    scene = np.full(SCENE_SHAPE, BACKGROUND, np.uint8)
    x, y = PLACEMENT[0] + dx, PLACEMENT[1] + dy
    h, w = nominal.shape
    scene[y : y + h, x : x + w] = nominal
    if noise_seed is not None:
        rng = np.random.default_rng(noise_seed)
        noisy = scene.astype(np.int16) + rng.integers(-3, 4, size=scene.shape, dtype=np.int16)
        scene = np.clip(noisy, 0, 255).astype(np.uint8)
    return scene


def true_origin(dx, dy):
    """Where the board centre (the arrangement origin) lies in make_scene(..., dx, dy)."""
    return (PLACEMENT[0] + dx + ORIGIN_IN_BOARD[0], PLACEMENT[1] + dy + ORIGIN_IN_BOARD[1])


@pytest.fixture(scope="session")
def board_pattern():
    """The pattern of examples/board/board.json, trained, with its run parameters."""
    return plialign.Pattern.from_description(str(BOARD_JSON))


@pytest.fixture(scope="session")
def quick_params(board_pattern):
    """The board's run parameters without the angle and scale zones: a run takes a few
    milliseconds instead of a few hundred, for the tests that run many images."""
    params = board_pattern.run_params
    params.zone_enable = 0
    params.xy_uncertainty = (10, 10)
    params.final_fit_mode = plialign.FinalFitMode.TRANSLATION_ROTATION_SCALE
    return params


@pytest.fixture(scope="session")
def cli():
    """The command-line tool, or a skip when it was not built."""
    path = os.environ.get("PLIA_CLI")
    if not path or not os.path.exists(path):
        pytest.skip("the command-line tool plia was not built (PLIA_CLI is not set)")
    return path
