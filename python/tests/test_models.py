"""Sub-models, arrangements and parameters: building them in Python, their properties, pickles,
and the arrangement descriptions of the command-line tool read into the same objects."""

import pickle

import numpy as np
import pytest

import plialign as pa
from conftest import BOARD_JSON, NOMINAL_PNG


def _at(x, y):
    return pa.Transform.from_translation(x, y)


def _board_in_python():
    """examples/board/board.json, written with the Python API: arrangement, train and run
    parameters, start pose."""
    nominal = pa.read_image(str(NOMINAL_PNG))
    fiducial = pa.SubModel.from_shapes(
        [pa.Wireframe.circle((0, 0), 8), pa.Wireframe.circle((0, 0), 14)], [1.0, -0.5], "Fiducial")
    pad = pa.SubModel.from_shapes(
        [pa.Wireframe.rect(-18, -18, 36, 36), pa.Wireframe.circle((0, 0), 7)], [1.0, -1.0],
        "Mounting pad")
    subs = [
        pa.SubModel.from_image(nominal.sub_image(156, 106, 148, 118), "U1"),
        pa.SubModel.from_image(nominal.sub_image(70, 280, 170, 60), "J1"),
        pa.SubModel.from_image(nominal.sub_image(376, 226, 78, 58), "R1"),
        fiducial,
        pad,
        pa.SubModel.blank("C7 (not fitted)"),
    ]
    identity = pa.Transform()
    arrangement = pa.Arrangement(
        subs, [0, 1, 2, 3, 3, 4, 5],
        [identity, identity, identity, _at(40, 40), _at(520, 360), _at(500, 50), _at(420, 140)])
    arrangement.origin = _at(280, 200)

    train = pa.TrainParams(pa.CorrelationTrainParams(
        coarse_grain_limit=4, accuracy=pa.CorrelationAccuracy.FINE))
    cor = train.sub_model
    cor.set_max_range(pa.StandardDOF.ANGLE, 8)
    cor.set_max_range(pa.StandardDOF.UNIFORM_SCALE, 0.08)
    cor.zone_allowed = pa.StandardDOF.ANGLE | pa.StandardDOF.UNIFORM_SCALE
    train.sub_model = cor
    for i in (3, 4, 5):
        train.set_override(i, pa.GeometricTrainParams(algorithms=pa.GeometricAlgorithm.FINE))

    run = pa.RunParams(
        pa.CorrelationRunParams(accept_threshold=0.5, xy_uncertainty=(5, 5)),
        run_strategy=pa.RunStrategy.INDEPENDENT,
        final_fit_mode=pa.FinalFitMode.POLYNOMIAL_ORDER_2,
        xy_uncertainty=(30, 30))
    run.set_zone(pa.StandardDOF.ANGLE, -6, 6)
    run.set_zone(pa.StandardDOF.UNIFORM_SCALE, -0.05, 0.05)
    run.zone_enable = pa.StandardDOF.ANGLE | pa.StandardDOF.UNIFORM_SCALE
    for i in (3, 4, 5):
        run.set_override(i, pa.GeometricRunParams(
            algorithm=pa.GeometricAlgorithm.FINE, accept_threshold=0.5, xy_uncertainty=(5, 5)))
    return arrangement, train, run, _at(320, 240)


def test_a_description_reads_into_what_the_python_api_builds():
    arrangement, train, run, start = _board_in_python()
    described = pa.load_description(str(BOARD_JSON))
    assert described.arrangement == arrangement
    assert described.train_params == train
    assert described.run_params == run
    assert described.start_pose == start
    assert pa.Arrangement.from_json(str(BOARD_JSON)) == arrangement
    # A description unpacks as (arrangement, train, run, start pose).
    a, t, r, s = described
    assert (a, t, r, s) == (arrangement, train, run, start)
    # A changed parameter makes a difference the comparison sees.
    run.accept_threshold = 0.6
    assert described.run_params != run


def _sub_models():
    pixels = (np.arange(30 * 40) % 200).astype(np.uint8).reshape(30, 40)
    mask = np.zeros_like(pixels)
    mask[5:25, 5:35] = 255
    return {
        "image": pa.SubModel.from_image(pixels, "image"),
        "masked": pa.SubModel.from_image(pixels, "masked", mask=mask),
        "shapes": pa.SubModel.from_shapes(
            [pa.Wireframe.polygon([(0, 0), (20, 0), (10, 15)]), pa.Wireframe.ellipse((5, 5), 6, 3, 30)],
            [0.5, -1.0], "shapes"),
        "blank": pa.SubModel.blank("blank"),
    }


@pytest.mark.parametrize("kind", ["image", "masked", "shapes", "blank"])
def test_sub_models_pickle_equal_and_differ_from_each_other(kind):
    subs = _sub_models()
    s = subs[kind]
    assert pickle.loads(pickle.dumps(s)) == s
    for other, t in subs.items():
        assert (t == s) == (other == kind)


def test_sub_model_properties():
    subs = _sub_models()
    image, masked, shapes, blank = subs["image"], subs["masked"], subs["shapes"], subs["blank"]
    assert [s.model_type for s in subs.values()] == [
        pa.ModelType.IMAGE, pa.ModelType.IMAGE, pa.ModelType.SYNTHETIC, pa.ModelType.BLANK]
    assert image.image.shape == (30, 40) and image.mask is None
    assert np.count_nonzero(np.asarray(masked.mask)) == 20 * 30
    assert shapes.weights == [0.5, -1.0] and len(shapes.shapes) == 2
    assert shapes.image is None and blank.shapes == [] and blank.name == "blank"
    assert image.enclose_rect == (0.0, 0.0, 40.0, 30.0)
    shapes.origin = _at(10, 5)
    assert shapes.origin.translation == (10, 5)
    assert "shapes" in repr(shapes) and "synthetic" in repr(shapes)


def test_a_sub_model_keeps_its_own_pixels():
    pixels = np.full((20, 20), 80, np.uint8)
    s = pa.SubModel.from_image(pixels, "copy")
    pixels[:] = 0
    assert np.all(np.asarray(s.image) == 80)
    assert not np.asarray(s.image).flags.writeable


def test_arrangements_grow_shrink_and_pickle():
    subs = _sub_models()
    a = pa.Arrangement([subs["image"], subs["shapes"]])
    assert a.instances == [0, 1] and a.num_instances == 2
    k = a.add_sub_model(subs["blank"], [_at(1, 2)])
    assert k == 2 and a.instances == [0, 1, 2]
    a.add_instances(1, [_at(50, 0), _at(0, 50)])
    assert a.instances == [0, 1, 2, 1, 1]
    assert a.positions[4].translation == (0, 50)
    a.remove_instance(2)
    a.purge_sub_models()
    assert [s.name for s in a.sub_models] == ["image", "shapes"]
    assert a.instances == [0, 1, 1, 1]
    assert pickle.loads(pickle.dumps(a)) == a
    with pytest.raises(pa.BadIndexError):
        a.remove_instance(9)


def test_parameters_pickle_and_take_keywords():
    _, train, run, _ = _board_in_python()
    for p in (train, run, run.sub_model, run.overrides[3], train.sub_model, train.overrides[4]):
        assert pickle.loads(pickle.dumps(p)) == p
    assert type(run.instance_params(4)) is pa.GeometricRunParams
    assert type(run.instance_params(0)) is pa.CorrelationRunParams
    run.clear_override(4)
    assert type(run.instance_params(4)) is pa.CorrelationRunParams
    assert sorted(run.overrides) == [3, 5]
    assert run.zone(pa.StandardDOF.ANGLE) == (-6, 6)
    run.run_order = [2, [0, 1]]
    assert run.run_order == [[2], [0, 1]]
    with pytest.raises(AttributeError, match="no property 'num_to_fnid'"):
        pa.RunParams(num_to_fnid=2)
    text = repr(run)
    assert "POLYNOMIAL_ORDER_2" in text and "overrides for instances [3, 5]" in text
