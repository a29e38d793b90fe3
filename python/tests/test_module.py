"""The module's conventions: its version, its stubs and its docstrings."""
import ast
import os
import re

import lwo_weight

STUBS = os.path.join(os.path.dirname(lwo_weight.__file__), "lwo_weight.pyi")
CMAKE = os.path.join(os.path.dirname(__file__), "..", "..", "CMakeLists.txt")


def test_version_is_the_projects():
    with open(CMAKE) as f:
        version = re.search(r"project\(lwo_weight VERSION (\S+)", f.read()).group(1)
    assert lwo_weight.__version__ == version


def stubbed():
    with open(STUBS) as f:
        tree = ast.parse(f.read())
    functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    classes = {node.name for node in tree.body if isinstance(node, ast.ClassDef)}
    return functions, classes


def test_stubs_name_everything_the_module_has_with_its_keywords():
    functions, classes = stubbed()
    public = {name for name in dir(lwo_weight) if not name.startswith("_")}
    assert public == set(functions) | classes
    for name, node in functions.items():
        stub_arguments = [a.arg for a in node.args.args + node.args.kwonlyargs]
        # Each docstring starts with the signature, help()'s first line.
        doc = getattr(lwo_weight, name).__doc__
        assert doc.startswith(name + "("), name
        inside = doc.split("->")[0].split("(", 1)[1].rsplit(")", 1)[0]
        documented = [a.split("=")[0].strip() for a in inside.split(",") if a.strip() not in ("", "*")]
        assert documented == stub_arguments, name


def test_every_call_and_class_says_what_it_does():
    for name in dir(lwo_weight):
        if not name.startswith("_"):
            assert len(getattr(lwo_weight, name).__doc__ or "") > 30, name
