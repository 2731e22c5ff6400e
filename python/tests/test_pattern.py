"""Training and running patterns: results against the command-line tool's JSON for the same model
and image, against the known truth of shifted boards, and across pickles and model files."""

import json
import pickle
import subprocess
import time

import numpy as np
import pytest

import plialign as pa
from conftest import BOARD_JSON, make_scene, true_origin

SHIFTS = [(0, 0), (-6, 4), (9, -7), (15, 12), (-20, -3)]


@pytest.mark.parametrize("dx,dy", SHIFTS)
def test_a_shifted_board_is_found_where_it_is(board_pattern, nominal, dx, dy):
    results = board_pattern.run(make_scene(nominal, dx, dy))
    assert len(results) == 1 and results.num_found == 1
    best = results[0]
    assert best.found and best.score > 0.95
    # The pose maps the board centre (the origin frame's (0, 0)) to its true place, and every
    # sub-model searched lies where the shift puts it: its centre's nominal place, shifted.
    np.testing.assert_allclose(best.pose.map([0, 0]), true_origin(dx, dy), atol=0.05)
    arrangement = board_pattern.arrangement
    for sub in best.sub_models:
        model = arrangement.sub_models[arrangement.instances[sub.instance]]
        if model.model_type == pa.ModelType.BLANK:
            continue
        x, y, w, h = model.enclose_rect
        centre = (x + w / 2, y + h / 2)
        nominal_place = arrangement.positions[sub.instance].map(centre)
        np.testing.assert_allclose(sub.pose.map(centre), nominal_place + (40 + dx, 40 + dy),
                                   atol=0.05)
    assert sorted(s.instance for s in best.sub_models) == list(range(7))
    assert best.fit_rms < 0.05 and set(best.residuals) <= set(range(7))


def test_results_equal_the_command_line_tools_json(board_pattern, nominal, cli, tmp_path):
    model = tmp_path / "board.plia"
    subprocess.run([cli, "train", str(BOARD_JSON), "-o", str(model)], check=True,
                   capture_output=True)
    images = []
    for k, (dx, dy) in enumerate(SHIFTS[:3]):
        images.append(str(tmp_path / f"scene{k}.png"))
        pa.write_image(images[-1], make_scene(nominal, dx, dy, noise_seed=k))
    out = tmp_path / "results.json"
    subprocess.run([cli, "run", str(model), *images, "--json", str(out)], check=True,
                   capture_output=True)
    expected = json.loads(out.read_text())["images"]
    loaded = pa.Pattern.load(str(model))
    # The tool trained the same description: the same pattern, down to its trained tools.
    assert loaded == board_pattern
    for image, entry in zip(images, expected):
        assert entry["image"] == image
        for pattern in (loaded, board_pattern):
            results = pattern.run(pa.read_image(image))
            assert results.to_dicts() == entry["results"]
            assert [r.to_dict() for r in results] == entry["results"]


def test_a_python_built_arrangement_finds_what_its_description_finds(board_pattern, nominal):
    from test_models import _board_in_python

    arrangement, train, run, start = _board_in_python()
    pattern = pa.Pattern()
    pattern.train(arrangement, train, run_params=run, start_pose=start)
    assert pattern == board_pattern
    scene = make_scene(nominal, 3, -2)
    assert pattern.run(scene).to_dicts() == board_pattern.run(scene).to_dicts()


def test_a_pickled_or_saved_pattern_runs_the_same(board_pattern, nominal, tmp_path):
    scene = make_scene(nominal, -4, 5, noise_seed=3)
    expected = board_pattern.run(scene).to_dicts()
    path = str(tmp_path / "board.plia")
    board_pattern.save(path)
    for copy in (pickle.loads(pickle.dumps(board_pattern)),
                 pa.Pattern.from_bytes(board_pattern.to_bytes()), pa.Pattern.load(path)):
        assert copy == board_pattern and copy.is_trained
        assert copy.run_params == board_pattern.run_params
        assert copy.run(scene).to_dicts() == expected
    # The model file starts with its magic bytes.
    assert board_pattern.to_bytes()[:8] == b"PLIAMODL"
    untrained = pickle.loads(pickle.dumps(pa.Pattern()))
    assert not untrained.is_trained


def test_run_arguments_override_the_patterns_defaults(board_pattern, nominal, quick_params):
    scene = make_scene(nominal, 5, 5)
    default = board_pattern.run(scene)
    quick = board_pattern.run(scene, params=quick_params)
    assert quick[0].found and quick.time < default.time
    np.testing.assert_allclose(quick[0].pose.map([0, 0]), true_origin(5, 5), atol=0.05)
    # A start pose far from the board finds nothing within the uncertainty.
    assert board_pattern.run(scene, start_pose=pa.Transform.from_translation(100, 100)).num_found == 0
    # A mask that cares everywhere finds the same (its masked correlation sums differ in the last
    # digits); one that cares nowhere hides the shapes from the geometric search.
    masked = board_pattern.run(scene, params=quick_params, mask=np.full(scene.shape, 255, np.uint8))
    assert [s.instance for s in masked[0].sub_models] == [s.instance for s in quick[0].sub_models]
    np.testing.assert_allclose(masked[0].pose.matrix, quick[0].pose.matrix, atol=1e-4)
    blind = board_pattern.run(scene, params=quick_params, mask=np.zeros(scene.shape, np.uint8))
    assert len(blind[0].sub_models) < len(quick[0].sub_models)
    # The fixtures are points of the origin frame: accepted as an (n, 2) array.
    fixed = board_pattern.run(scene, params=quick_params, fixtures=np.zeros((1, 2)))
    assert fixed[0].found


def test_results_read_like_the_arrangement(board_pattern, nominal):
    results = board_pattern.run(make_scene(nominal, 0, 0))
    best = results[0]
    assert results[-1].score == best.score and list(results)[0].score == best.score
    with pytest.raises(IndexError):
        results[1]
    names = {s.instance: s.name for s in best.sub_models}
    assert names == {0: "U1", 1: "J1", 2: "R1", 3: "Fiducial", 4: "Fiducial", 5: "Mounting pad",
                     6: "C7 (not fitted)"}
    d = best.to_dict()
    assert set(d) == {"found", "score", "pose", "messages", "fitRms", "residuals", "subModels"}
    assert d["subModels"][0] == best.sub_models[0].to_dict()
    assert results.start_pose == board_pattern.start_pose
    assert "found" in repr(best) and "1 found" in repr(results)


def test_train_retrain_untrain(nominal):
    square = pa.SubModel.from_shapes([pa.Wireframe.rect(-18, -18, 36, 36)], name="pad")
    arrangement = pa.Arrangement([square], [0, 0], [pa.Transform(), pa.Transform.from_translation(1, 1)])
    pattern = pa.Pattern()
    train = pa.TrainParams(pa.GeometricTrainParams())
    pattern.train(arrangement, train, start_pose=pa.Transform.from_translation(540, 90))
    assert pattern.is_trained and pattern.start_pose.translation == (540, 90)
    assert pattern.arrangement == arrangement
    moved = pa.Arrangement([square], [0, 0], [pa.Transform(), pa.Transform.from_translation(2, 2)])
    pattern.retrain(moved)
    assert pattern.arrangement == moved
    pattern.untrain()
    assert not pattern.is_trained
    with pytest.raises(pa.NotTrainedError):
        pattern.run(make_scene(nominal, 0, 0))
    pattern.max_recursion_depth = 2
    assert pattern.max_recursion_depth == 2
    with pytest.raises(pa.BadParamsError):
        pattern.max_recursion_depth = -1


def test_a_run_lets_other_python_threads_work(board_pattern, nominal):
    # The GIL is released while the library runs: this thread goes on while another thread's run
    # is under way, well before it ends. Holding the GIL, the run would keep this thread waiting
    # until its end.
    import threading

    scene = make_scene(nominal, 2, 2)
    entering = threading.Event()
    span = {}

    def work():
        entering.set()
        span["start"] = time.perf_counter()
        board_pattern.run(scene)
        span["end"] = time.perf_counter()

    worker = threading.Thread(target=work)
    worker.start()
    entering.wait()
    time.sleep(0.005)
    resumed = time.perf_counter()
    worker.join()
    assert resumed < (span["start"] + span["end"]) / 2
