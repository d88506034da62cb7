import builtins

builtins.__dict__.setdefault("hook_log", []).append(__name__)
VALUE = 42
