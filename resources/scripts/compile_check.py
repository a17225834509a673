"""Compiles the script that comes on standard input, named by the first argument, and reports an
error as py_compile does. Writes nothing and imports nothing from the script's folder."""

import py_compile
import sys

name = sys.argv[1]
try:
    compile(sys.stdin.buffer.read(), name, "exec", dont_inherit=True)
except Exception as error:  # py_compile reports every failure of the compiler
    sys.exit(py_compile.PyCompileError(type(error), error, name).msg)
