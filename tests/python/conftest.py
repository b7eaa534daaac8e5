"""Pairs made byte by byte, without the package, so the tests check it against the bytes."""

import numpy
import pytest


def patterned(count, seed=0):
    return numpy.random.default_rng(seed).integers(0, 256, count, dtype=numpy.uint8).tobytes()


@pytest.fixture
def make_pair(tmp_path):
    """make_pair(name, header_text_or_None, pixel_bytes_or_None) -> path of the pixel file."""

    def make(name, header, pixels, header_name=None):
        pixel_path = tmp_path / name
        if header is not None:
            (tmp_path / (header_name or name[:-4] + ".ipr")).write_text(header)
        if pixels is not None:
            pixel_path.write_bytes(pixels)
        return pixel_path

    return make
