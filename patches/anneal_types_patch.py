import types
_old_GeneratorWrapper = types._GeneratorWrapper
class GeneratorWrapperEnhanced(_old_GeneratorWrapper):
    def __init__(self, gen):
        _old_GeneratorWrapper.__init__(self, gen)
        if hasattr(gen, 'gi_code') and gen.gi_code.co_flags & 0x0020:
            self._GeneratorWrapper__isgen = True
types._GeneratorWrapper = GeneratorWrapperEnhanced
import inspect
_old_get_code_position = inspect._get_code_position
def _get_code_position(code, instruction_index):
    try:
        return _old_get_code_position(code, instruction_index)
    except StopIteration:
        return (None, None, None, None)
inspect._get_code_position = _get_code_position
