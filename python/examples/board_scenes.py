"""Scenes of the example board of the repository (examples/board): its nominal drawing placed on a
plain background, shifted by whole pixels from where the description's start pose expects it, with
a little noise of its own if wanted. The true pose of the board in such a scene is a translation,
known exactly, which the tests, the example and the benchmark compare results with.
"""

import pathlib

import numpy as np

import plialign

REPO = pathlib.Path(__file__).resolve().parents[2]
BOARD_JSON = REPO / "examples" / "board" / "board.json"
NOMINAL_PNG = REPO / "examples" / "board" / "nominal.png"

# The description's start pose puts the board's top-left corner at PLACEMENT in a scene of
# SCENE_SHAPE; the arrangement's origin is the board's centre, ORIGIN_IN_BOARD.
SCENE_SHAPE = (480, 640)
PLACEMENT = (40, 40)
BACKGROUND = 150
ORIGIN_IN_BOARD = (280.0, 200.0)
# The noise added to a scene: whole grey levels from -NOISE to +NOISE.
NOISE = 3


def nominal():
    """The nominal board drawing, a (400, 560) uint8 array: its pixels are board coordinates."""
    return np.asarray(plialign.read_image(str(NOMINAL_PNG)))


def make_scene(board, dx, dy, noise_seed=None):
    """The board drawing shifted by whole pixels (dx, dy) from its nominal placement; with
    noise_seed, uniform noise of its own added."""
    scene = np.full(SCENE_SHAPE, BACKGROUND, np.uint8)
    x, y = PLACEMENT[0] + dx, PLACEMENT[1] + dy
    h, w = board.shape
    scene[y : y + h, x : x + w] = board
    if noise_seed is not None:
        rng = np.random.default_rng(noise_seed)
        noisy = scene.astype(np.int16) + rng.integers(-NOISE, NOISE + 1, scene.shape, np.int16)
        scene = np.clip(noisy, 0, 255).astype(np.uint8)
    return scene


def true_origin(dx, dy):
    """Where the board centre (the arrangement origin) lies in make_scene(board, dx, dy)."""
    return (PLACEMENT[0] + dx + ORIGIN_IN_BOARD[0], PLACEMENT[1] + dy + ORIGIN_IN_BOARD[1])


def shifts(n):
    """n shifts (dx, dy) over a 13 x 13 grid of -6 .. 6 pixels, repeating after 169."""
    return [(k % 13 - 6, (k // 13) % 13 - 6) for k in range(n)]


def write_scenes(folder, n):
    """n noisy scenes of the board, shifted by shifts(n), written to folder as PNG files; returns
    their paths and shifts."""
    folder = pathlib.Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    board = nominal()
    paths = []
    for k, (dx, dy) in enumerate(shifts(n)):
        paths.append(str(folder / f"scene{k:03d}.png"))
        plialign.write_image(paths[-1], make_scene(board, dx, dy, noise_seed=k))
    return paths, shifts(n)


def quick_params(params):
    """Run parameters that find the board in a few milliseconds instead of a few hundred: the
    given ones without the angle and scale zones, within 10 pixels of the start pose, with a
    similarity final fit."""
    params.zone_enable = 0
    params.xy_uncertainty = (10, 10)
    params.final_fit_mode = plialign.FinalFitMode.TRANSLATION_ROTATION_SCALE
    return params
