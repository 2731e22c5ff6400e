"""Images between numpy and the library: which layouts are viewed without a copy, which are
copied, which are refused and how."""

import gc
import pickle

import numpy as np
import pytest

import plialign


def _pixels(h=12, w=17):
    return (np.arange(h * w, dtype=np.uint32).reshape(h, w) * 7 % 251).astype(np.uint8)


def _read_only(a):
    a = a.copy()
    a.flags.writeable = False
    return a


# (name, array, viewed without a copy)
LAYOUTS = [
    ("C-contiguous", lambda: _pixels(), True),
    ("slice of rows and columns", lambda: _pixels()[3:10, 2:15], True),
    ("every other row", lambda: _pixels()[::2], True),
    ("one row", lambda: _pixels()[4:5], True),
    ("one column", lambda: _pixels()[:, 6:7], True),
    ("read-only", lambda: _read_only(_pixels()), True),
    ("every other column", lambda: _pixels()[:, ::2], False),
    ("Fortran order", lambda: np.asfortranarray(_pixels()), False),
    ("flipped rows", lambda: _pixels()[::-1], False),
    ("broadcast row", lambda: np.broadcast_to(_pixels()[0], (5, 17)), False),
]


@pytest.mark.parametrize("name,make,viewed", LAYOUTS, ids=[c[0] for c in LAYOUTS])
def test_layouts_are_viewed_or_copied_with_equal_pixels(name, make, viewed):
    a = make()
    img = plialign.Image(a)
    back = np.asarray(img)
    assert img.is_view == viewed
    assert img.shape == a.shape == back.shape
    assert back.dtype == np.uint8
    np.testing.assert_array_equal(back, a)
    assert np.shares_memory(back, a) == viewed


def test_a_view_sees_later_changes_and_a_copy_does_not():
    a = _pixels()
    view, copy = plialign.Image(a), plialign.Image(a[:, ::2])
    a[0, 0] = 255
    assert np.asarray(view)[0, 0] == 255
    assert np.asarray(copy)[0, 0] != 255


def test_a_view_keeps_its_array_alive():
    a = _pixels()
    expected = a.copy()
    img = plialign.Image(a)
    del a
    gc.collect()
    np.testing.assert_array_equal(np.asarray(img), expected)


def test_numpy_writes_only_through_images_of_writable_arrays():
    assert np.asarray(plialign.Image(_pixels())).flags.writeable
    assert not np.asarray(plialign.Image(_read_only(_pixels()))).flags.writeable
    # A copy made with to_numpy(copy=True) is the caller's own.
    img = plialign.Image(_pixels())
    assert not np.shares_memory(img.to_numpy(copy=True), np.asarray(img))


# (value, exception, words the message must hold)
REFUSED = [
    (np.zeros((4, 4), np.float64), TypeError, ["uint8", "float64"]),
    (np.zeros((4, 4), np.int16), TypeError, ["uint8", "int16"]),
    (np.zeros((4, 4), np.uint16), TypeError, ["uint8", "uint16"]),
    (np.zeros((4, 4), bool), TypeError, ["uint8", "bool"]),
    (np.zeros((4, 4, 3), np.uint8), ValueError, ["2-D", "(4, 4, 3)"]),
    (np.zeros(5, np.uint8), ValueError, ["2-D", "(5,)"]),
    (np.zeros((0, 5), np.uint8), ValueError, ["empty"]),
    ([[1, 2], [3, 4]], TypeError, ["numpy.ndarray", "list"]),
]


@pytest.mark.parametrize("value,error,words", REFUSED, ids=[str(i) for i in range(len(REFUSED))])
def test_other_arrays_are_refused_with_a_clear_error(value, error, words, board_pattern):
    for use in (plialign.Image, board_pattern.run, plialign.SubModel.from_image):
        with pytest.raises(error) as caught:
            use(value)
        for word in words:
            assert word in str(caught.value)


def test_sub_image_views_a_window_in_place():
    a = _pixels()
    img = plialign.Image(a).sub_image(2, 3, 5, 4)
    assert img.window == (2, 3, 5, 4)
    np.testing.assert_array_equal(np.asarray(img), a[3:7, 2:7])
    assert np.shares_memory(np.asarray(img), a)
    with pytest.raises(ValueError):
        plialign.Image(a).sub_image(10, 0, 10, 4)


def test_files_and_pickles_keep_the_pixels(tmp_path):
    a = _pixels()
    path = str(tmp_path / "pixels.png")
    plialign.write_image(path, a[:, ::2])
    np.testing.assert_array_equal(np.asarray(plialign.read_image(path)), a[:, ::2])
    img = plialign.Image(a).sub_image(1, 2, 6, 5)
    img.client_from_image = plialign.Transform.from_translation(10.5, -3)
    back = pickle.loads(pickle.dumps(img))
    assert back.window == img.window
    np.testing.assert_array_equal(np.asarray(back), np.asarray(img))
    assert back.client_from_image == img.client_from_image


def test_client_from_image_is_the_identity_until_set():
    img = plialign.Image(_pixels())
    np.testing.assert_array_equal(img.client_from_image.matrix, [[1, 0, 0], [0, 1, 0]])
    img.client_from_image = [[2, 0, 1], [0, 2, 1]]
    np.testing.assert_array_equal(img.client_from_image.map([1, 1]), [3, 3])
