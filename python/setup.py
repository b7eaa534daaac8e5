# The extension is built from the checkout's own reader and pair writer sources, so the package
# installs from this folder alone: pip install --no-build-isolation --no-index ./python
import os
import platform
import re
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension
from setuptools import setup
from setuptools.command.build_py import build_py

here = Path(__file__).resolve().parent
root = here.parent


def version():
    # The one version is the CMake project's: project(L_RGB VERSION x.y.z ...).
    found = re.search(r"^project\(L_RGB VERSION ([0-9.]+)", (root / "CMakeLists.txt").read_text(), re.MULTILINE)
    if not found:
        raise RuntimeError(f"no project(L_RGB VERSION ...) line in {root / 'CMakeLists.txt'}")
    return found.group(1)


class BuildWithVersion(build_py):
    """Writes lrgb/_version.py from its template, as the CMake build does."""

    def run(self):
        super().run()
        template = (here / "lrgb/_version.py.in").read_text()
        target = Path(self.build_lib) / "lrgb/_version.py"
        target.write_text(template.replace("@PROJECT_VERSION@", version()))


def sources():
    # Every reader source, as the reader library builds them; the x86 kernels only on x86.
    reader = sorted(root.glob("reader/*.cpp"))
    if platform.machine().lower() not in ("x86_64", "amd64", "i386", "i686"):
        reader = [s for s in reader if not s.name.endswith("X86.cpp")]
    native = [root / "python/src/LrgbModule.cpp", root / "platform/PosixPlatform.cpp"]
    native += sorted(root.glob("writer/*.cpp")) + sorted(root.glob("pictures/*.cpp"))
    native += sorted(root.glob("runtime/*.cpp")) + sorted(root.glob("layouts/*.cpp"))
    # The engine, for convert and pack; the command line's front end, for python -m lrgb.
    native += sorted(root.glob("engine/*.cpp")) + sorted(root.glob("cli/*.cpp"))
    # setuptools takes sources only as paths relative to this folder.
    return [os.path.relpath(s, here) for s in native + reader]


def headers():
    # setuptools rebuilds only when a listed file is newer than the extension.
    # engine/ for convert and pack, and pictures/ for the alpha rule the module shares with lrgb pack.
    found = [*root.glob("reader/*.h"), *root.glob("platform/*.h"), *root.glob("writer/*.h"),
             *root.glob("pictures/*.h"), *root.glob("engine/*.h"), *root.glob("runtime/*.h"),
             *root.glob("layouts/*.h"), *root.glob("cli/*.h")]
    # This file too: a changed library list must relink the module.
    return [os.path.relpath(h, here) for h in sorted(found)] + ["setup.py"]


def generated_headers():
    # host/Version.h as CMake makes it from its template, for the front end's --version; the
    # folder that holds it goes on the include path.
    folder = root / "build/python/generated"
    major, minor, patch = (version().split(".") + ["0", "0"])[:3]
    text = (root / "host/Version.h.in").read_text()
    for name, value in (("PROJECT_VERSION_MAJOR", major), ("PROJECT_VERSION_MINOR", minor),
                        ("PROJECT_VERSION_PATCH", patch), ("PROJECT_VERSION", version())):
        text = text.replace(f"@{name}@", value)
    target = folder / "host/Version.h"
    # Written only when it changes, so that it rebuilds nothing otherwise.
    if not target.exists() or target.read_text() != text:
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text)
    return folder


def libdeflate():
    # TIFF's deflate goes through libdeflate where lrgb's does.
    return Path("/usr/include/libdeflate.h").exists()


def webp():
    # WebP is written where libwebp is, as lrgb writes it (its muxer for an ICC profile).
    return Path("/usr/include/webp/encode.h").exists() and Path("/usr/include/webp/mux.h").exists()


def gif():
    # GIF is read where giflib is, as lrgb reads it.
    return Path("/usr/include/gif_lib.h").exists()


def webpdemux():
    # WebP is read where libwebp's demuxer is too.
    return webp() and Path("/usr/include/webp/demux.h").exists()


def lcms2():
    # Colour profiles are applied where Little CMS is, as lrgb pack applies them.
    return Path("/usr/include/lcms2.h").exists()


def isal():
    # ISA-L deflates several times faster at the fast levels: used where lrgb uses it (x86-64).
    return platform.machine().lower() in ("x86_64", "amd64") and Path("/usr/include/isa-l/igzip_lib.h").exists()


setup(
    version=version(),
    cmdclass={"build_py": BuildWithVersion},
    ext_modules=[
        Pybind11Extension(
            "lrgb._lrgb",
            sources(),
            include_dirs=[str(root), str(generated_headers())],
            depends=headers(),
            cxx_std=17,
            define_macros=[("LRGB_HAVE_PNG", "1"), ("LRGB_HAVE_JPEG", "1"), ("LRGB_HAVE_TIFF", "1"),
                           ("LRGB_HAVE_ISAL", "1" if isal() else "0"),
                           ("LRGB_HAVE_LIBDEFLATE", "1" if libdeflate() else "0"),
                           ("LRGB_HAVE_WEBP", "1" if webp() else "0"),
                           ("LRGB_HAVE_GIF", "1" if gif() else "0"),
                           ("LRGB_HAVE_WEBPDEMUX", "1" if webpdemux() else "0"),
                           ("LRGB_HAVE_LCMS2", "1" if lcms2() else "0")],
            libraries=["png", "jpeg", "tiff", "z"] + (["isal"] if isal() else []) + (["deflate"] if libdeflate() else [])
            + (["webp", "webpmux"] if webp() else []) + (["gif"] if gif() else []) + (["webpdemux"] if webpdemux() else [])
            + (["lcms2"] if lcms2() else []),
            # -O3, as the native build compiles the PNG filters, for lrgb's speed.
            extra_compile_args=["-Wall", "-Wextra", "-Werror", "-O3", "-pthread"],
            extra_link_args=["-pthread"],
        )
    ],
    # Build products go to the checkout's build folder, beside the CMake builds.
    options={"build": {"build_base": os.path.relpath(root / "build/python", here)},
             "egg_info": {"egg_base": os.path.relpath(root / "build/python", here)}},
)
