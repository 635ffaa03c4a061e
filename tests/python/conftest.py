import os
import sys

# The oracle and generator are plain modules beside the tests.
sys.path.insert(0, os.path.dirname(__file__))
