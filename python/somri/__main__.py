"""``python3 -m somri``: see :mod:`somri.cli`."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())
