import os
import sys

import pytest

# The oracle and generator are plain modules beside the tests.
sys.path.insert(0, os.path.dirname(__file__))


@pytest.fixture
def private_cache_dir(tmp_path, monkeypatch):
    """Table files written by a build land in the test's directory, never in the user's cache."""
    monkeypatch.setenv("VORN_CACHE_DIR", str(tmp_path))
