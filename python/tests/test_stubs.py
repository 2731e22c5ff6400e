"""The type stubs shipped with the package (plialign/_plialign.pyi) describe the compiled module
as it is: the same names, the same members of every class, the same bases of every error."""

import ast
import pathlib

import plialign
import plialign._plialign as compiled

# Enumerations carry these besides their members; the stubs get them from enum.Enum.
ENUM_ATTRIBUTES = {"name", "value"}


def _stub():
    path = pathlib.Path(plialign.__file__).with_name("_plialign.pyi")
    return ast.parse(path.read_text())


def _members(node):
    names = set()
    for item in node.body:
        if isinstance(item, ast.FunctionDef) and not item.name.startswith("_"):
            names.add(item.name)
        elif isinstance(item, ast.AnnAssign):
            names.add(item.target.id)
        elif isinstance(item, ast.Assign):
            names.update(t.id for t in item.targets)
    return names


def test_the_stubs_name_what_the_module_has():
    tree = _stub()
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    functions = {n.name for n in tree.body if isinstance(n, ast.FunctionDef)}
    public = {n for n in dir(compiled) if not n.startswith("_")}
    assert set(classes) | functions == public
    for name, node in classes.items():
        cls = getattr(compiled, name)
        bases = [b.id if isinstance(b, ast.Name) else b.attr for b in node.bases]
        if issubclass(cls, Exception):
            assert bases == [b.__name__ for b in cls.__bases__], name
            continue
        have = {k for k in vars(cls) if not k.startswith("_")}
        if "__members__" in vars(cls):
            have -= ENUM_ATTRIBUTES
        # A property or method the stub gives a base class need not be repeated.
        inherited = set().union(*(_members(classes[b]) for b in bases if b in classes))
        assert have - inherited == _members(node) - inherited, name
