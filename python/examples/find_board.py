#!/usr/bin/env python3
"""Finds the example board (examples/board/board.json) in an image and plots the result.

    PYTHONPATH=build/python/site python3 python/examples/find_board.py [IMAGE] [-o result.png]

Without an image, the script makes one: the board's nominal drawing shifted by (7, -5) pixels,
with a little noise. The plot (matplotlib, written as a PNG without a display) shows the image,
the arrangement's outline placed by the found pose (yellow), each sub-model found at its own pose
(green, labelled with its name and score), and the board centre found (red cross).
"""

import argparse
import pathlib
import sys

import matplotlib

matplotlib.use("Agg")  # files only: no display needed
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import board_scenes  # noqa: E402
import plialign  # noqa: E402


def outline(rect, transform):
    """The corners of rect (x, y, width, height), closed, mapped by transform: a (5, 2) array."""
    x, y, w, h = rect
    corners = np.array([[x, y], [x + w, y], [x + w, y + h], [x, y + h], [x, y]], float)
    return transform.map(corners)


def plot(image, pattern, results, path):
    arrangement = pattern.arrangement
    fig, ax = plt.subplots(figsize=(8, 6), dpi=100)
    ax.imshow(np.asarray(image), cmap="gray", vmin=0, vmax=255)
    for result in results:
        # The pose maps the arrangement's origin frame; arrangement coordinates reach it through
        # the origin's inverse.
        board = result.pose @ arrangement.origin.inverse()
        line = outline(arrangement.enclose_rect, board)
        ax.plot(line[:, 0], line[:, 1], color="yellow", lw=1)
        for sub in result.sub_models:
            model = arrangement.sub_models[arrangement.instances[sub.instance]]
            if model.model_type == plialign.ModelType.BLANK:
                x, y = sub.pose.map([0, 0])
                ax.plot(x, y, "o", color="orange", ms=5)
            else:
                line = outline(model.enclose_rect, sub.pose)
                ax.plot(line[:, 0], line[:, 1], color="lime", lw=1)
                x, y = line[0]
            ax.annotate(f"{sub.name} {sub.score:.2f}", (x, y), color="lime", fontsize=7,
                        xytext=(2, -4), textcoords="offset points")
        cx, cy = result.pose.map([0, 0])
        ax.plot(cx, cy, "+", color="red", ms=14, mew=2)
        ax.set_title(f"score {result.score:.3f}, centre ({cx:.2f}, {cy:.2f}), "
                     f"fit RMS {result.fit_rms:.3f} px")
    if len(results) == 0:
        ax.set_title("not found")
    ax.set_axis_off()
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("image", nargs="?", help="an 8-bit image file (default: a made one)")
    parser.add_argument("-o", "--output", default="board_result.png", help="the plot (PNG)")
    args = parser.parse_args()

    pattern = plialign.Pattern.from_description(str(board_scenes.BOARD_JSON))
    if args.image:
        image = plialign.read_image(args.image)
    else:
        image = board_scenes.make_scene(board_scenes.nominal(), 7, -5, noise_seed=1)
    results = pattern.run(image)
    for result in results:
        print(result)
        for sub in result.sub_models:
            print("  ", sub)
    plot(image, pattern, results, args.output)
    print(f"plot written to {args.output}")
    return 0 if results.num_found else 1


if __name__ == "__main__":
    sys.exit(main())
