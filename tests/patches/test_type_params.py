"""TypeVar, ParamSpec, TypeVarTuple and TypeAliasType made by compiled code
name the compiled module, as they name a Python caller's module."""

import pickle
import sys
import typing
import unittest

from tarvtest import import_fixture

fx, twin = import_fixture()

CASES = [
    ("TypeVar", (typing.TypeVar, "T"), {}),
    ("TypeVar with bounds", (typing.TypeVar, "N", int, str), {"covariant": True}),
    ("ParamSpec", (typing.ParamSpec, "P"), {}),
    ("TypeVarTuple", (typing.TypeVarTuple, "Ts"), {}),
    ("TypeAliasType", (typing.TypeAliasType, "Alias", int), {}),
    ("TypeVar.__new__", (typing.TypeVar.__new__, typing.TypeVar, "T"), {}),
    ("TypeAliasType.__new__",
     (typing.TypeAliasType.__new__, typing.TypeAliasType, "Alias", list), {}),
]


class ModuleOfTypeParamsTest(unittest.TestCase):

    def test_compiled_caller_names_its_module_as_the_twin_does(self):
        for label, args, kwargs in CASES:
            with self.subTest(label):
                compiled, python = fx.call(*args, **kwargs), twin.call(*args, **kwargs)
                self.assertIs(type(compiled), type(python))
                self.assertEqual(python.__module__, twin.__name__)
                self.assertEqual(compiled.__module__, fx.__name__)
                self.assertEqual(compiled.__name__, python.__name__)

    def test_python_callers_see_no_change(self):
        for label, args, kwargs in CASES:
            with self.subTest(label):
                made, *rest = args
                # Called directly here, and by a Python callback under a
                # compiled frame: the innermost frame decides.
                self.assertEqual(made(*rest, **kwargs).__module__, __name__)
                self.assertEqual(fx.call(lambda: made(*rest, **kwargs)).__module__, __name__)

    def test_compiled_function_with_another_module(self):
        call = fx.call
        saved = call.__module__
        try:
            call.__module__ = "elsewhere"
            self.assertEqual(call(typing.TypeVar, "T").__module__, "elsewhere")
            call.__module__ = None
            self.assertIsNone(call(typing.TypeVar, "T").__module__)
        finally:
            call.__module__ = saved

    def test_errors_pass_through(self):
        for args in [(typing.TypeVar, 1), (typing.TypeVar, "T", int),
                     (typing.ParamSpec,), (typing.TypeAliasType, "A")]:
            with self.subTest(args):
                with self.assertRaises(TypeError) as compiled:
                    fx.call(*args)
                with self.assertRaises(TypeError) as python:
                    twin.call(*args)
                self.assertEqual(str(compiled.exception), str(python.exception))

    def test_pickled_by_reference_to_the_compiled_module(self):
        fx.T = fx.call(typing.TypeVar, "T")
        fx.P = fx.call(typing.ParamSpec, "P")
        try:
            for made in (fx.T, fx.P):
                self.assertIs(pickle.loads(pickle.dumps(made)), made)
        finally:
            del fx.T, fx.P


if __name__ == "__main__":
    unittest.main()
