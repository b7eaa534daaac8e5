"""python -m lrgb, and the wheel's `lrgb` command: the lrgb command line itself.

The same front end as the program (its options, its commands, its messages and its exit
statuses) compiled into the extension and run on this process's standard output and error.

    python -m lrgb info scan.rgb
    lrgb convert scan.rgb --to jpg
"""

import os
import sys

from . import _lrgb


def main() -> int:
    # What Python holds in its buffers goes out first: the command writes to the descriptors.
    sys.stdout.flush()
    sys.stderr.flush()
    # As the shell gave them: names that are no UTF-8 arrive as their bytes.
    return _lrgb.main([b"lrgb"] + [os.fsencode(argument) for argument in sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())
