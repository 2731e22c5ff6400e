"""Archive records as bytes: the library's own layout (checked byte by byte for a transform),
and every archivable class read back equal from what it writes."""

import numpy as np
import pytest

import plialign as pa


def test_a_transform_record_is_the_librarys_layout():
    t = pa.Transform([[2.0, 0.0, 1.0], [0.0, 2.0, -3.0]])
    expected = bytes.fromhex(
        "01"                                # a new object follows
        "0e000000" + b"vx2XformLinear".hex()  # its registered class name
        + "00"                              # the linear level's version
        "0000000000000040"                  # a00 = 2.0 (little-endian IEEE 754)
        "0000000000000000"                  # a01 = 0.0
        "0000000000000000"                  # a10 = 0.0
        "0000000000000040"                  # a11 = 2.0
        "000000000000f03f"                  # tx = 1.0
        "00000000000008c0"                  # ty = -3.0
        "00"                                # the base level's version
    )
    assert t.to_archive() == expected
    assert pa.Transform.from_archive(expected) == t


def _archivables(board_pattern):
    pixels = (np.arange(24 * 32) % 251).astype(np.uint8).reshape(24, 32)
    circle = pa.Wireframe.circle((3, 4), 5)
    return [
        pa.Transform.from_pose(1, 2, 30, 1.5, 0.9, 4),
        circle,
        pa.SubModel.from_shapes([circle], [0.5], "disk"),
        pa.SubModel.from_image(pixels, "pixels"),
        pa.Arrangement([pa.SubModel.blank("b")], [0, 0], [pa.Transform(), [[1, 0, 5], [0, 1, 6]]]),
        pa.CorrelationTrainParams(coarse_grain_limit=3),
        pa.CorrelationRunParams(accept_threshold=0.7),
        pa.GeometricTrainParams(elasticity=1.5),
        pa.GeometricRunParams(contrast_threshold=20),
        board_pattern.run_params,
        pa.TrainParams(pa.GeometricTrainParams()),
    ]


def test_every_class_reads_back_what_it_writes(board_pattern):
    for obj in _archivables(board_pattern):
        data = obj.to_archive()
        assert isinstance(data, bytes) and data
        assert type(obj).from_archive(data) == obj, type(obj).__name__
    img = pa.Image((np.arange(24 * 32) % 251).astype(np.uint8).reshape(24, 32)).sub_image(2, 3, 10, 8)
    back = pa.Image.from_archive(img.to_archive())
    assert back.window == (2, 3, 10, 8)
    np.testing.assert_array_equal(np.asarray(back), np.asarray(img))


def test_a_patterns_record_holds_the_trained_pattern(board_pattern, nominal):
    from conftest import make_scene

    copy = pa.Pattern.from_archive(board_pattern.to_archive())
    assert copy.is_trained and copy.arrangement == board_pattern.arrangement
    assert copy.run_params == pa.RunParams()
    scene = make_scene(nominal, 1, 1)
    expected = board_pattern.run(scene).to_dicts()
    assert copy.run(scene, params=board_pattern.run_params,
                    start_pose=board_pattern.start_pose).to_dicts() == expected


@pytest.mark.parametrize("cls", [pa.Transform, pa.Wireframe, pa.SubModel, pa.Arrangement,
                                 pa.RunParams, pa.TrainParams, pa.CorrelationRunParams,
                                 pa.Image, pa.Pattern])
def test_bytes_that_hold_no_record_are_refused(cls, board_pattern):
    for data in (b"", b"\x07garbage", board_pattern.run_params.to_archive() + b"\x00"):
        with pytest.raises(pa.ArchiveError) as caught:
            cls.from_archive(data)
        assert caught.value.error_number in (0x10000105, 0x10000106)
