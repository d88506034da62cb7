"""Reading and parsing a module's source, and the errors that stop a build."""

import ast
import io
import tokenize
import traceback
import warnings


class CompileError(Exception):
    """Stops the build; str() is the whole message."""


def unsupported(filename, node, construct):
    """The error for a construct this compiler does not compile."""
    return CompileError(f"{filename}:{node.lineno}:{node.col_offset + 1}: "
                        f"{construct} is not supported")


def internal_error(filename, node, error):
    """A fault of the compiler itself, reported at the syntax node (or the
    operation) it was compiling: the build stops as on a refusal."""
    line = getattr(node, "lineno", None) or getattr(node, "line", None) or 1
    column = getattr(node, "col_offset", 0) + 1
    text = "".join(traceback.format_exception_only(type(error), error)).strip()
    return CompileError(f"{filename}:{line}:{column}: internal compiler error: {text}")


def parse(path, filename):
    """The module's syntax tree and its source text. `filename` is the name
    reported for it; a SyntaxError gives the interpreter's own text."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise CompileError(f"{path}: cannot read: {e.strerror}") from None
    try:
        # The interpreter's compiler first: the parser alone lets through what
        # it rejects (`await` outside an async function, `yield` in a class,
        # unreachable patterns). Its warnings are the import's business.
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            code = compile(data, filename, "exec", dont_inherit=True)
        tree = ast.parse(data, filename=filename)
        encoding, _ = tokenize.detect_encoding(io.BytesIO(data).readline)
        source = data.decode(encoding)
    except SyntaxError as e:
        text = "".join(traceback.format_exception_only(type(e), e))
        raise CompileError(text.rstrip("\n")) from None
    except (RecursionError, MemoryError) as e:
        # Too deep for the interpreter's compiler as well: its import fails so.
        raise CompileError(f"{filename}:1:1: {type(e).__name__}: {e}") from None
    return tree, source, code
