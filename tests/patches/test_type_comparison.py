"""== and != between classes: the runtime's five callable and generator
types compare as the interpreter's own; nothing else changes."""

import sys
import types
import unittest

from tarvtest import import_fixture

fx, twin = import_fixture()


def mapped_objects():
    """(label, compiled object, interpreter type it compares as)."""
    return [
        ("function", fx.add, types.FunctionType),
        ("method", fx.Box(1).get, types.MethodType),
        ("generator", fx.countdown(1), types.GeneratorType),
        ("coroutine", fx.ready(1), types.CoroutineType),
        ("async generator", fx.ticks(1), types.AsyncGeneratorType),
    ]


class TypeComparisonTest(unittest.TestCase):

    def setUp(self):
        self.objects = mapped_objects()

    def tearDown(self):
        for _, obj, _ in self.objects:
            if hasattr(obj, "close") and not hasattr(obj, "aclose"):
                obj.close()

    def test_mapped_types_equal_their_counterparts_in_both_orders(self):
        for label, obj, counterpart in self.objects:
            with self.subTest(label):
                compiled = type(obj)
                self.assertIsNot(compiled, counterpart)
                self.assertTrue(compiled == counterpart)
                self.assertTrue(counterpart == compiled)
                self.assertFalse(compiled != counterpart)
                self.assertFalse(counterpart != compiled)
                self.assertTrue(type(obj) == type(obj))

    def test_mapped_types_differ_from_the_other_counterparts(self):
        for label, obj, counterpart in self.objects:
            for _, other, other_counterpart in self.objects:
                if other_counterpart is counterpart:
                    continue
                with self.subTest(label, other=other_counterpart.__name__):
                    self.assertFalse(type(obj) == other_counterpart)
                    self.assertTrue(type(obj) != other_counterpart)
                    self.assertFalse(type(obj) == type(other))
                    self.assertTrue(type(other) != type(obj))

    def test_identity_hash_isinstance_issubclass_unchanged(self):
        for label, obj, counterpart in self.objects:
            with self.subTest(label):
                compiled = type(obj)
                self.assertEqual(hash(compiled), object.__hash__(compiled))
                self.assertNotEqual(hash(compiled), hash(counterpart))
                self.assertIsNone({counterpart: 1}.get(compiled))
                self.assertNotIn(compiled, {counterpart})
                # Containment in a list compares with ==.
                self.assertIn(compiled, [counterpart])
                inherits = counterpart in compiled.__mro__
                self.assertIs(isinstance(obj, counterpart), inherits)
                self.assertIs(issubclass(compiled, counterpart), inherits)
                self.assertFalse(issubclass(counterpart, compiled))
                # The slot wrapper bypasses the type's slot altogether.
                self.assertIs(type.__eq__(compiled, counterpart), NotImplemented)

    def test_ordering_raises_as_before(self):
        for label, obj, counterpart in self.objects:
            for op in ("<", "<=", ">", ">="):
                with self.subTest(label, op=op):
                    with self.assertRaises(TypeError) as caught:
                        eval(f"a {op} b", {"a": type(obj), "b": counterpart})
                    self.assertIn(f"'{op}' not supported", str(caught.exception))

    def test_unmapped_runtime_types_are_unaffected(self):
        frame_type = type(fx.call(sys._getframe))
        # Compiled bodies give closures the interpreter's cells; the runtime's
        # cell type is found among object's subclasses.
        cell_type, = [cls for cls in object.__subclasses__() if cls.__name__ == "compiled_cell"]
        for label, runtime_type, interpreter_type in (("frame", frame_type, types.FrameType),
                                                      ("cell", cell_type, types.CellType)):
            with self.subTest(label):
                self.assertNotEqual(runtime_type.__name__, interpreter_type.__name__)
                self.assertIsNot(runtime_type, interpreter_type)
                self.assertFalse(runtime_type == interpreter_type)
                self.assertTrue(runtime_type != interpreter_type)
                self.assertFalse(interpreter_type == runtime_type)

    def test_other_comparisons_keep_their_answers(self):
        self.assertTrue(type(1) == int)
        self.assertFalse(int == str)
        self.assertTrue(int != str)
        self.assertFalse(types.FunctionType == types.MethodType)
        self.assertTrue(type(twin.add) == types.FunctionType)
        self.assertFalse(types.FunctionType == "function")
        self.assertTrue(types.FunctionType != 1)
        self.assertFalse(type(fx.add) == None)  # noqa: E711

        class Meta(type):
            pass

        class WithMeta(metaclass=Meta):
            pass

        self.assertTrue(WithMeta == WithMeta)
        self.assertFalse(WithMeta == types.FunctionType)


if __name__ == "__main__":
    unittest.main()
