"""Where the package under test was loaded from, so that a child process loads the same build."""

import os


def package_dir():
    """The directory that holds the `vorn` package these tests import."""
    import vorn
    return os.path.dirname(os.path.dirname(os.path.abspath(vorn.__file__)))
