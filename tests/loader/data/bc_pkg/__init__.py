# Runs with __path__ and __package__ already set: the relative import needs them.
PATH_AT_RUN = list(__path__)
from . import inner
