# A load hook that records that it ran.
import builtins

builtins.__dict__.setdefault("hook_log", []).append(__name__)
