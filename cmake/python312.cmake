# Finds CPython 3.12 (PYTHON=... or scripts/find-python312) and sets PYTHON
# (the real interpreter binary), PY_INCLUDE, PY_LIBDIR, PY_EXT_SUFFIX, PY_HOME
# and PY_LIBRARY.
get_filename_component(tarv_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT PYTHON)
  execute_process(COMMAND ${tarv_root}/scripts/find-python312
                  OUTPUT_VARIABLE PYTHON OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE found)
  if(NOT found EQUAL 0)
    message(FATAL_ERROR "CPython 3.12 is required and was not found (see scripts/find-python312).")
  endif()
endif()
execute_process(
  COMMAND ${PYTHON} -c "import sys, sysconfig; assert sys.version_info[:2] == (3, 12); print(sysconfig.get_paths()['include']); print(sysconfig.get_config_var('LIBDIR')); print(sysconfig.get_config_var('EXT_SUFFIX')); print(sys.executable); print(sys.base_prefix)"
  OUTPUT_VARIABLE py_info OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE py_ok)
if(NOT py_ok EQUAL 0)
  message(FATAL_ERROR "PYTHON=${PYTHON} is not a CPython 3.12 interpreter.")
endif()
string(REPLACE "\n" ";" py_info "${py_info}")
list(GET py_info 0 PY_INCLUDE)
list(GET py_info 1 PY_LIBDIR)
list(GET py_info 2 PY_EXT_SUFFIX)
list(GET py_info 3 PYTHON)
list(GET py_info 4 PY_HOME)
set(PY_LIBRARY ${PY_LIBDIR}/libpython3.12.so)
