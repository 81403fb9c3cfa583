# SPDX-License-Identifier: MIT
"""Build of the binding. Everything but the version is in pyproject.toml;
the version is the project's, declared once in ../CMakeLists.txt, and is
written into the built package's _version.py."""

import importlib.util
import pathlib

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = pathlib.Path(__file__).resolve().parent


def _version_module():
    spec = importlib.util.spec_from_file_location(
        "_quelvant_ebook_version", HERE / "quelvant_ebook" / "_version.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


VERSION = _version_module().declared_version(HERE.parent / "CMakeLists.txt")


class BuildPyWithVersion(build_py):
    """Copies the package and fixes its version in _version.py."""

    def run(self):
        super().run()
        target = pathlib.Path(self.build_lib) / "quelvant_ebook" / "_version.py"
        target.write_text(
            "# SPDX-License-Identifier: MIT\n"
            '"""The package\'s version, written when it was built."""\n\n'
            f'__version__ = "{VERSION}"\n')


setup(version=VERSION, cmdclass={"build_py": BuildPyWithVersion})
