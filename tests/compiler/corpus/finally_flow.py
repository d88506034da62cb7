"""try/except/finally: the ways out, the handled exception and chaining."""
import sys
import traceback


def frames(tb):
    found = []
    for entry in traceback.extract_tb(tb):
        found.append((entry.name, entry.lineno))
    return found


def report(fn, *args):
    try:
        print(fn.__name__, "->", fn(*args))
    except BaseException as e:
        frames_seen = frames(e.__traceback__)
        context = type(e.__context__).__name__ if e.__context__ is not None else None
        cause = type(e.__cause__).__name__ if e.__cause__ is not None else None
        print(fn.__name__, "raised", type(e).__name__, e, frames_seen, context, cause,
              e.__suppress_context__)


def return_in_finally():
    try:
        return "try"
    finally:
        return "finally"


def finally_swallows():
    try:
        1 / 0
    finally:
        return "swallowed"


def break_and_continue():
    seen = []
    for i in range(5):
        try:
            if i == 1:
                continue
            if i == 3:
                break
            seen.append(i)
        finally:
            seen.append(-i)
    else:
        seen.append("else")
    while True:
        try:
            raise KeyError(1)
        finally:
            break
    return seen


def order_of_finally():
    log = []
    try:
        try:
            log.append("inner")
            return log
        finally:
            log.append("inner finally")
    finally:
        log.append("outer finally")


def exc_info_inside():
    before = sys.exc_info()[0]
    try:
        raise ValueError("v")
    except ValueError:
        inside = sys.exc_info()[0].__name__
        try:
            raise KeyError("k")
        except KeyError:
            nested = sys.exc_info()[0].__name__
        again = sys.exc_info()[0].__name__
    after = sys.exc_info()[0]
    try:
        try:
            raise OSError("o")
        finally:
            in_finally = sys.exc_info()[0].__name__
    except OSError:
        pass
    return before, inside, nested, again, after, in_finally


def context_chain():
    try:
        {}["missing"]
    except KeyError:
        raise ValueError("while handling")


def cause_chain():
    try:
        int("x")
    except ValueError as e:
        raise RuntimeError("caused") from e


def suppressed():
    try:
        int("x")
    except ValueError:
        raise RuntimeError("no context") from None


def bare_reraise():
    try:
        [][1]
    except IndexError:
        print("handled once")
        raise


def error_in_finally():
    try:
        raise KeyError("first")
    finally:
        raise ValueError("second")


def unmatched():
    try:
        try:
            raise TypeError("t")
        except (KeyError, ValueError):
            return "wrong"
    except TypeError as e:
        return "outer " + str(e)


def name_is_cleared():
    try:
        raise ValueError
    except ValueError as err:
        pass
    return err


def bad_except_type():
    try:
        raise ValueError
    except 42:
        pass


def no_active_exception():
    raise


def raise_non_exception():
    raise 42


def else_runs():
    log = []
    try:
        log.append("body")
    except Exception:
        log.append("handler")
    else:
        log.append("else")
    finally:
        log.append("finally")
    return log


def main():
    for fn in (return_in_finally, finally_swallows, break_and_continue, order_of_finally,
               exc_info_inside, context_chain, cause_chain, suppressed, bare_reraise,
               error_in_finally, unmatched, name_is_cleared, bad_except_type,
               no_active_exception, raise_non_exception, else_runs):
        report(fn)
    return sys.exc_info()
