# A load hook that fails.
raise RuntimeError("hook failed: " + __name__)
