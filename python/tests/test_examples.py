"""The example script finds the board and writes its plot."""

import pathlib
import subprocess
import sys

import pytest

import plialign

EXAMPLE = pathlib.Path(__file__).resolve().parents[1] / "examples" / "find_board.py"


def test_find_board_plots_the_board_it_finds(tmp_path):
    pytest.importorskip("matplotlib")
    plot = tmp_path / "plot.png"
    done = subprocess.run([sys.executable, str(EXAMPLE), "-o", str(plot)], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "found score=" in done.stdout and "7 sub-models" in done.stdout
    assert plialign.read_image(str(plot)).shape == (600, 800)
