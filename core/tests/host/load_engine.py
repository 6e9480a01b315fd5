"""Loads the engine's shared library the way a script would (ctypes), from a folder
of its own with PDFium beside it and no TAVO_PDFIUM_LIB, and binds PDFium through it.

usage: load_engine.py LIBTAVOCORE LIBPDFIUM
"""
import ctypes
import os
import shutil
import sys
import tempfile


def main():
    engine, pdfium = sys.argv[1], sys.argv[2]
    os.environ.pop("TAVO_PDFIUM_LIB", None)
    with tempfile.TemporaryDirectory() as root:
        folder = os.path.join(root, "vendor", "lib")
        os.makedirs(folder)
        shutil.copy(engine, os.path.join(folder, "libtavocore.so"))
        shutil.copy(pdfium, os.path.join(folder, "libpdfium.so"))
        os.chdir(root)
        lib = ctypes.CDLL(os.path.join(folder, "libtavocore.so"))
        lib.tavocore_pdfium_enter.restype = ctypes.c_void_p
        lib.tavocore_pdfium_enter.argtypes = [ctypes.POINTER(ctypes.c_char_p)]
        error = ctypes.c_char_p()
        functions = lib.tavocore_pdfium_enter(ctypes.byref(error))
        if not functions:
            print("PDFium was not bound: %s" % (error.value or b"").decode("utf-8", "replace"))
            return 1
        lib.tavocore_pdfium_leave()
        return 0


if __name__ == "__main__":
    sys.exit(main())
