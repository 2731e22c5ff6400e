"""Transforms: arrays and objects, composition order, inverses, decomposition, refusals."""

import math
import pickle

import numpy as np
import pytest

import plialign

# (x, y, angle, scale, aspect, skew): a table of poses over every DOF.
POSES = [
    (0, 0, 0, 1, 1, 0),
    (12.5, -3.25, 0, 1, 1, 0),
    (-40, 7, 33, 1, 1, 0),
    (5, 6, -120, 1.7, 1, 0),
    (1, 2, 10, 0.8, 1.3, 0),
    (-3, 9, 170, 1.1, 0.9, 12),
]
POINTS = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0], [-35.5, 12.25], [400.0, -220.0]])


def _pose(p):
    return plialign.Transform.from_pose(*p)


@pytest.mark.parametrize("pose", POSES)
def test_the_decomposition_gives_back_the_pose(pose):
    t = _pose(pose)
    x, y, angle, scale, aspect, skew = pose
    assert t.translation == pytest.approx((x, y))
    assert t.angle == pytest.approx(angle, abs=1e-9)
    assert t.scale == pytest.approx(scale)
    assert t.aspect == pytest.approx(aspect)
    assert t.skew == pytest.approx(skew, abs=1e-9)
    assert t.is_linear


@pytest.mark.parametrize("pose", POSES)
def test_inverse_undoes_the_transform(pose):
    t = _pose(pose)
    np.testing.assert_allclose(t.inverse().map(t.map(POINTS)), POINTS, atol=1e-9)
    np.testing.assert_allclose((t.inverse() @ t).matrix, [[1, 0, 0], [0, 1, 0]], atol=1e-12)


@pytest.mark.parametrize("a", POSES)
@pytest.mark.parametrize("b", POSES[2:5])
def test_composition_maps_by_the_right_hand_side_first(a, b):
    ta, tb = _pose(a), _pose(b)
    expected = ta.map(tb.map(POINTS))
    np.testing.assert_allclose((ta @ tb).map(POINTS), expected, atol=1e-9)
    np.testing.assert_allclose(ta.compose(tb).map(POINTS), expected, atol=1e-9)
    # A 2x3 array on either side stands for the same linear transform.
    np.testing.assert_allclose((ta @ tb.matrix).map(POINTS), expected, atol=1e-9)
    np.testing.assert_allclose((ta.matrix @ tb).map(POINTS), expected, atol=1e-9)


def test_a_matrix_is_x_prime_equals_a_p_plus_t():
    m = [[2.0, -1.0, 10.0], [0.5, 3.0, -4.0]]
    t = plialign.Transform(m)
    np.testing.assert_array_equal(t.matrix, m)
    np.testing.assert_array_equal(np.asarray(t), m)
    np.testing.assert_allclose(t.map([1.0, 2.0]), [2 - 2 + 10, 0.5 + 6 - 4])
    affine = plialign.Transform(m + [[0, 0, 1]])
    assert affine == t
    single, many = t.map((3, 4)), t.map(np.array([[3, 4], [3, 4]]))
    assert single.shape == (2,) and many.shape == (2, 2)
    np.testing.assert_array_equal(many[1], single)


def test_from_pose_rotates_towards_plus_y():
    t = plialign.Transform.from_pose(angle=90)
    np.testing.assert_allclose(t.map([1, 0]), [0, 1], atol=1e-12)


@pytest.mark.parametrize(
    "value,error",
    [
        ([[1, 0], [0, 1]], ValueError),
        ([[1, 0, 0], [0, 1, 0], [1, 0, 1]], ValueError),
        ([[1, 0, math.nan], [0, 1, 0]], ValueError),
        ([[1, 0, math.inf], [0, 1, 0]], ValueError),
        ("not a matrix", TypeError),
        ({"x": 1}, TypeError),
    ],
)
def test_bad_matrices_are_refused(value, error):
    with pytest.raises(error):
        plialign.Transform(value)


def test_a_singular_transform_has_no_inverse():
    with pytest.raises(plialign.SingularError) as caught:
        plialign.Transform([[1, 2, 0], [2, 4, 0]]).inverse()
    assert caught.value.error_number == 0x10000103
    assert isinstance(caught.value, ArithmeticError)


@pytest.mark.parametrize("pose", POSES)
def test_pickles_and_dicts_keep_the_transform(pose):
    t = _pose(pose)
    assert pickle.loads(pickle.dumps(t)) == t
    d = t.to_dict()
    assert set(d) == {"matrix", "translation", "angle", "scale", "aspect", "skew", "linear"}
    np.testing.assert_array_equal(d["matrix"], t.matrix)
    assert d["angle"] == t.angle and d["linear"] is True
