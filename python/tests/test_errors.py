"""The library's exceptions as Python exceptions: the class, the built-in base, the error number
and the message of each kind of failure."""

import json
import pickle

import numpy as np
import pytest

import plialign as pa
from conftest import BOARD_JSON


def _blank_only():
    pa.Pattern().train(pa.Arrangement([pa.SubModel.blank("b"), pa.SubModel.blank("c")]))


def _bad_weights():
    pa.SubModel.from_shapes([pa.Wireframe.circle((0, 0), 5)], weights=[2.0])


def _mask_of_another_size(board_pattern):
    img = np.zeros((100, 120), np.uint8)
    board_pattern.run(img, mask=np.full((100, 121), 255, np.uint8))


def _broken_pickle():
    state = pa.RunParams().__getstate__()
    pa.RunParams.__new__(pa.RunParams).__setstate__(state[:-5])


# (what fails, class, built-in base, error number written out by hand, text in the message)
CASES = [
    (lambda p: pa.Pattern().run(np.zeros((8, 8), np.uint8)), pa.NotTrainedError, None,
     0x10005D08, "NotTrained"),
    (lambda p: pa.Pattern().train(pa.Arrangement([])), pa.BadArrangementError, ValueError,
     0x10005D11, "Arrangement contains no sub-models."),
    (lambda p: _blank_only(), pa.BadArrangementError, ValueError, 0x10005D11,
     "no non-Blank sub-models"),
    (lambda p: setattr(pa.RunParams(), "accept_threshold", 2.0), pa.BadParamsError, ValueError,
     0x10005D06, "between 0 and 1"),
    (lambda p: _bad_weights(), pa.BadParamsError, ValueError, 0x10005D01, "outside the valid range"),
    (lambda p: pa.SubModel.from_shapes([]), pa.BadParamsError, ValueError, 0x10005D01,
     "No shapes are provided"),
    (lambda p: pa.Arrangement([pa.SubModel.blank()], [3], [pa.Transform()]), pa.BadIndexError,
     IndexError, 0x10005D05, "BadIndex"),
    (lambda p: pa.RunParams().set_override(-1, pa.CorrelationRunParams()), pa.BadIndexError,
     IndexError, 0x10005D0A, "BadIndex"),
    (_mask_of_another_size, pa.BadImageError, ValueError, 0x10005D09,
     "Mask image size does not match runtime image"),
    (lambda p: pa.CorrelationRunParams().set_zone(pa.StandardDOF.X_SCALE, 0, 0),
     pa.NotSupportedError, NotImplementedError, 0x10005D0C, "NotImplemented"),
    (lambda p: pa.Transform([[0, 0, 0], [0, 0, 0]]).inverse(), pa.SingularError, ArithmeticError,
     0x10000103, "determinant 0"),
    (lambda p: _broken_pickle(), pa.ArchiveError, ValueError, 0x10000106, ""),
]


@pytest.mark.parametrize("fails,cls,builtin,number,text", CASES,
                         ids=[f"{c[1].__name__}-{k}" for k, c in enumerate(CASES)])
def test_each_failure_raises_its_class_with_its_number(fails, cls, builtin, number, text,
                                                       board_pattern):
    with pytest.raises(cls) as caught:
        fails(board_pattern)
    e = caught.value
    assert isinstance(e, pa.Error)
    if builtin:
        assert isinstance(e, builtin)
    assert e.error_number == number
    assert e.library_class
    assert text in str(e)


def test_errors_of_files_name_the_file_and_the_field(tmp_path):
    doc = json.loads(BOARD_JSON.read_text())
    for sub in doc["subModels"]:
        if "image" in sub:
            sub["image"]["file"] = str(BOARD_JSON.parent / sub["image"]["file"])
    doc["run"]["numToFnid"] = 3
    bad = tmp_path / "board.json"
    bad.write_text(json.dumps(doc))
    with pytest.raises(pa.InputError) as caught:
        pa.load_description(str(bad))
    assert "numToFnid" in str(caught.value) and isinstance(caught.value, ValueError)
    assert caught.value.error_number is None
    with pytest.raises(pa.InputError, match="not a model file"):
        pa.Pattern.from_bytes(b"something else")


def test_a_pickled_error_keeps_its_class_and_number():
    with pytest.raises(pa.Error) as caught:
        pa.Pattern().train(pa.Arrangement([]))
    back = pickle.loads(pickle.dumps(caught.value))
    assert type(back) is pa.BadArrangementError
    assert back.error_number == caught.value.error_number
    assert str(back) == str(caught.value)


def test_every_error_class_is_an_error():
    classes = [v for v in vars(pa).values() if isinstance(v, type) and issubclass(v, Exception)]
    assert len(classes) >= 15
    for cls in classes:
        assert issubclass(cls, pa.Error)
        assert cls.__module__ == "plialign"
