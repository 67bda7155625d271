# SPDX-FileCopyrightText: 2026 The view-area-report authors
# SPDX-License-Identifier: MIT
"""What ships: the source archives. In a clone of the checkout that holds
what the documented builds leave (fixtures/built_clone.py), the Debian
source package (`dpkg-source -b`, debian/source/options) is the project's
files, none more, none fewer; git ignores every product and no project
file (.gitignore); and debian/source/options names what .gitignore names,
so that neither list drifts from the other. Buildroot's copy and
legal-info read .gitignore itself (checks/test_buildroot.py). Installs
what it needs first."""

import re

import pytest

from fixtures import build, built_clone, checkout, command

OPTIONS = checkout.TOP / "debian" / "source" / "options"
GITIGNORE = checkout.TOP / ".gitignore"
# Git's own directory, which git never lists among what it ignores.
GIT = ".git"


@pytest.fixture(scope="module")
def clone(tmp_path_factory, stage_logs):
    """The checkout's clone with the documented builds' products, and
    what making them needs installed."""
    build.deps("--build", "--for", "sources")
    return built_clone.make(tmp_path_factory.mktemp("sources"), stage_logs)


def tar_ignored():
    """The names that debian/source/options gives dpkg-source to leave out,
    in its order; a bare tar-ignore, dpkg-source's own list, as None."""
    found = re.findall(r"^\s*tar-ignore\s*(?:=\s*(.*?))?\s*$", OPTIONS.read_text(), re.MULTILINE)
    return [name or None for name in found]


def git_ignored():
    """The patterns of .gitignore, in its order."""
    lines = [line.strip() for line in GITIGNORE.read_text().splitlines()]
    return [line for line in lines if line and not line.startswith("#")]


def test_debian_source_package(clone, stage_logs):
    command.run(["dpkg-source", "-b", clone.name], cwd=clone.parent, log_file=stage_logs / "dpkg-source.log",
                say="dpkg-source -b of the built clone")
    archives = sorted(clone.parent.glob(f"{built_clone.NAME}_*.tar.xz"))
    assert len(archives) == 1, f"dpkg-source made {[a.name for a in archives]}, not one archive"
    built_clone.assert_archive(archives[0].name, archives[0], clone.name)


def test_git_ignores_the_products(clone):
    status = command.output(["git", "status", "--porcelain", "-z", "--untracked-files=all"], cwd=clone)
    untracked = sorted(entry[3:] for entry in status.split("\0") if entry.startswith("?? "))
    assert untracked == [], f".gitignore leaves {len(untracked)} of the builds' products to git: " \
        f"{built_clone.summary(untracked)}"
    files = "".join(f"{name}\0" for name in built_clone.project_files())
    done = command.run(["git", "check-ignore", "--no-index", "-z", "--stdin"], cwd=clone, input=files, status=None)
    assert done.returncode in (0, 1), f"git check-ignore exited with {done.returncode}: {done.stderr}"
    ignored = sorted(name for name in done.stdout.split("\0") if name)
    assert ignored == [], f".gitignore ignores {len(ignored)} of the project's files: {' '.join(ignored[:10])}"


# tar matches a name against the end of every path, git a pattern from
# the top where it starts with a /, a directory alone where it ends with
# one: the same names, anchored or not.
def test_the_lists_agree():
    debian = tar_ignored()
    git = [GIT, *(pattern.strip("/") for pattern in git_ignored())]
    assert None not in debian, "debian/source/options asks for dpkg-source's own list, which leaves out .gitignore"
    wrong = [*(f"lacks {name}, which .gitignore names" for name in git if name not in debian),
             *(f"names {name}, which .gitignore does not" for name in debian if name not in git)]
    assert not wrong, f"debian/source/options {'; '.join(wrong)}"
