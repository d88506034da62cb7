"""Distribution metadata carried in the build: the installed-metadata table,
the loader's find_distributions and the anneal_distribution class, seen
through importlib.metadata."""

import json
import os
import unittest

from tarvtest import LibraryTestCase

# Child helpers. Whether the distribution snippet runs shows when its import
# of importlib.metadata is blocked by a None in sys.modules.
PRELUDE = """
import json, os, sys
import importlib.metadata as md
Context = md.DistributionFinder.Context
SNIPPET = "anneal_distribution_patch"

def meta_path_loader():
    return next(f for f in sys.meta_path if type(f).__name__ == "anneal_module_loader")

def names(found):
    return [d.metadata["Name"] for d in found]

def blocking_metadata_import(action):
    saved = sys.modules["importlib.metadata"]
    sys.modules["importlib.metadata"] = None
    try:
        return action()
    finally:
        sys.modules["importlib.metadata"] = saved

def outcome(action):
    try:
        return ["ok", action()]
    except Exception as e:
        return [type(e).__name__, str(e)]
"""

METADATA = ("Metadata-Version: 2.1\nName: tarv-tools\nVersion: 1.2.3\n"
            "Summary: TARV tool collection\nRequires-Dist: colorama>=0.4\n")

BLOCKED = ["ModuleNotFoundError", "import of importlib.metadata halted; None in sys.modules"]


class ProductionMetadataTest(LibraryTestCase):
    """This build carries no metadata: nothing is found, nothing is run."""

    def test_empty_table_yields_nothing_and_never_runs_the_snippet(self):
        self.install()
        out = self.run_ok(PRELUDE + """
def import_and_query():
    import tarv_tools
    loaders = [meta_path_loader(), tarv_tools.__loader__]
    contexts = [Context(), Context(name="x"), Context(name="tarv-tools")]
    answers = []
    for loader in loaders:
        for context in contexts:
            found = loader.find_distributions(context)
            answers.append([iter(found) is found, list(found)])
    return answers
print(json.dumps({
    "answers": blocking_metadata_import(import_and_query),
    "snippet_entered": SNIPPET in sys.modules,
    "ours": [type(d).__name__ for d in md.distributions()
             if type(d).__name__ == "anneal_distribution"],
    "by_name": outcome(lambda: md.distribution("tarv-tools").version),
}))
""")
        result = json.loads(out)
        self.assertEqual(result["answers"], [[True, []]] * 6)
        self.assertFalse(result["snippet_entered"])
        self.assertEqual(result["ours"], [])
        self.assertEqual(result["by_name"][0], "PackageNotFoundError")


class VariantMetadataTest(LibraryTestCase):
    """A build whose table holds "tarv-tools" twice (the later pair wins)
    and "Tarv.Plugins", whose package is a plain module entry."""

    variant = "metadata"

    def setUp(self):
        super().setUp()
        self.install()

    def run_child(self, body):
        return json.loads(self.run_ok(
            PRELUDE + "import tarv_tools\nfinder = meta_path_loader()\n" + body))

    def test_distribution_through_importlib_metadata(self):
        result = self.run_child("""
package_dir = os.path.dirname(tarv_tools.__file__)
tools = md.distribution("tarv-tools")
plugins = md.distribution("Tarv.Plugins")
print(json.dumps({
    "type": [type(tools).__name__, isinstance(tools, md.Distribution)],
    "version": tools.version,
    "summary": tools.metadata["Summary"],
    "requires": tools.requires,
    "entry_points": sorted([ep.group, ep.name, ep.value] for ep in tools.entry_points),
    "metadata_text": tools.read_text("METADATA"),
    "other_files": [tools.read_text(n) for n in ("RECORD", "PKG-INFO", "")],
    "locate": tools.locate_file("x") == os.path.join(package_dir, "x"),
    "plugins": [plugins.version, list(plugins.entry_points),
                plugins.locate_file("y") == os.path.join(package_dir, "y")],
    "group": [ep.value for ep in md.entry_points(group="tarv_tools.plugins")],
    "version_call": md.version("tarv-tools"),
}))
""")
        self.assertEqual(result["type"], ["anneal_distribution", True])
        self.assertEqual(result["version"], "1.2.3")
        self.assertEqual(result["summary"], "TARV tool collection")
        self.assertEqual(result["requires"], ["colorama>=0.4"])
        self.assertEqual(result["entry_points"], [
            ["console_scripts", "tarv", "tarv_tools.cli:main"],
            ["tarv_tools.plugins", "lint", "tarv_tools.lint:Plugin"],
        ])
        self.assertEqual(result["metadata_text"], METADATA)
        self.assertEqual(result["other_files"], [None, None, None])
        self.assertTrue(result["locate"])
        # A plain module entry's directory is that of its package.
        self.assertEqual(result["plugins"], ["0.5", [], True])
        self.assertEqual(result["group"], ["tarv_tools.lint:Plugin"])
        self.assertEqual(result["version_call"], "1.2.3")

    def test_requested_name_compares_exactly(self):
        cases = [
            (None, ["tarv-tools", "Tarv.Plugins"]),
            ("tarv-tools", ["tarv-tools"]),
            ("Tarv.Plugins", ["Tarv.Plugins"]),
            ("tarv_tools", []),
            ("TARV-TOOLS", []),
            ("tarv-tool", []),
            ("tarv-tools ", []),
            ("tarv.plugins", []),
        ]
        result = self.run_child(f"requested = {[name for name, _ in cases]!r}\n" + """
first, = finder.find_distributions(Context(name="tarv-tools"))
second, = tarv_tools.__loader__.find_distributions(Context(name="tarv-tools"))
print(json.dumps({
    "found": [names(finder.find_distributions(Context(name=n))) for n in requested],
    "fresh_objects_one_class": [first is not second, type(first) is type(second)],
}))
""")
        for (name, expected), found in zip(cases, result["found"]):
            with self.subTest(name=name):
                self.assertEqual(found, expected)
        self.assertEqual(result["fresh_objects_one_class"], [True, True])

    def test_snippet_runs_on_first_distribution_and_leaves_sys_modules(self):
        result = self.run_child("""
def query(name):
    return lambda: outcome(lambda: names(finder.find_distributions(Context(name=name))))
no_match = blocking_metadata_import(query("nothing"))
failed = blocking_metadata_import(query("tarv-tools"))
failed_left = SNIPPET in sys.modules
tools, = finder.find_distributions(Context(name="tarv-tools"))
cls = type(tools)
print(json.dumps({
    "no_match": no_match,
    "failed": failed,
    "failed_left": failed_left,
    "module": [cls.__module__, cls.locate_file.__globals__["__name__"]],
    "filenames": sorted({f.__code__.co_filename
                         for f in (cls.__init__, cls.read_text, cls.locate_file)}),
    "left": SNIPPET in sys.modules,
}))
""")
        # A name that matches nothing makes no distribution: the snippet stays unrun.
        self.assertEqual(result["no_match"], ["ok", []])
        # The snippet's own error surfaces, not the removal's; a later call runs it anew.
        self.assertEqual(result["failed"], BLOCKED)
        self.assertFalse(result["failed_left"])
        self.assertEqual(result["module"], ["anneal_distribution_patch"] * 2)
        self.assertEqual(result["filenames"], ["<exec>"])
        self.assertFalse(result["left"])

    def test_errors_propagate_without_partial_results(self):
        result = self.run_child("""
class Unequal:
    def __eq__(self, other):
        raise ValueError("no comparison")

class Nameless:
    pass

cls = type(next(finder.find_distributions(Context(name="tarv-tools"))))
original_init = cls.__init__

def init_failing_for_plugins(self, path, metadata, entry_points):
    if "Tarv.Plugins" in metadata:
        raise LookupError("no plugins")
    original_init(self, path, metadata, entry_points)

cases = {
    "no_argument": lambda: finder.find_distributions(),
    "unknown_keyword": lambda: finder.find_distributions(Context(), other=1),
    "no_name": lambda: finder.find_distributions(Nameless()),
    "name_raises": lambda: finder.find_distributions(Context(name=Unequal())),
    "keyword": lambda: finder.find_distributions(context=Context(name="tarv-tools")),
}
answers = {key: outcome(lambda: names(call())) for key, call in cases.items()}
cls.__init__ = init_failing_for_plugins
answers["init_raises"] = outcome(lambda: names(finder.find_distributions(Context())))
answers["init_raises_elsewhere"] = outcome(
    lambda: names(finder.find_distributions(Context(name="tarv-tools"))))
print(json.dumps(answers))
""")
        for key in ("no_argument", "unknown_keyword"):
            with self.subTest(key):
                self.assertEqual(result[key][0], "TypeError")
                self.assertIn("find_distributions", result[key][1])
        self.assertEqual(result["no_name"][0], "AttributeError")
        self.assertEqual(result["name_raises"], ["ValueError", "no comparison"])
        self.assertEqual(result["keyword"], ["ok", ["tarv-tools"]])
        # The first distribution was made, the second failed: nothing comes back.
        self.assertEqual(result["init_raises"], ["LookupError", "no plugins"])
        self.assertEqual(result["init_raises_elsewhere"], ["ok", ["tarv-tools"]])


class VariantUnderParentTest(LibraryTestCase):
    """Imported as parent.tarv_tools, the table's package names match no
    entry of the renamed module table."""

    variant = "metadata"

    def test_unlocated_package_raises(self):
        self.install("parent")
        with open(os.path.join(self.dir, "parent", "__init__.py"), "w"):
            pass
        out = self.run_ok(PRELUDE + """
import parent.tarv_tools
finder = meta_path_loader()
answers = {str(n): outcome(lambda: names(finder.find_distributions(Context(name=n))))
           for n in (None, "tarv-tools", "Tarv.Plugins", "other")}
answers["importlib"] = outcome(lambda: md.distribution("tarv-tools").version)
print(json.dumps(answers))
""")
        result = json.loads(out)
        tools_error = ["RuntimeError",
                       "cannot locate package 'tarv_tools' associated with metadata"]
        self.assertEqual(result["None"], tools_error)
        self.assertEqual(result["tarv-tools"], tools_error)
        self.assertEqual(result["Tarv.Plugins"], [
            "RuntimeError",
            "cannot locate package 'tarv_tools.plugins' associated with metadata"])
        self.assertEqual(result["other"], ["ok", []])
        self.assertEqual(result["importlib"], tools_error)


if __name__ == "__main__":
    unittest.main()
