#!/usr/bin/env python3
"""The layering check finds what is planted in a small tree and passes the tree without it.

Run with the folder of Qt's widgets headers as the argument (the build passes Qt's own).
"""
import pathlib
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import layering_check  # noqa: E402

QT_WIDGETS = layering_check.QT_WIDGETS
if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
    QT_WIDGETS = pathlib.Path(sys.argv.pop(1))

# A widgets module of four classes, written as Qt writes its headers.
FAKE_QT = {
    "qwidget.h": "class Q_WIDGETS_EXPORT QWidget : public QObject, public QPaintDevice\n{\n};\n",
    "qframe.h": "class Q_WIDGETS_EXPORT QFrame : public QWidget\n{\n};\n",
    "qabstractscrollarea.h": "class Q_WIDGETS_EXPORT QAbstractScrollArea : public QFrame\n{\n};\n",
    "qapplication.h": "class Q_WIDGETS_EXPORT QApplication : public QGuiApplication\n{\n};\n",
    "QWidget": '#include "qwidget.h"\n',
    "QFrame": '#include "qframe.h"\n',
    "QAbstractScrollArea": '#include "qabstractscrollarea.h"\n',
    "QApplication": '#include "qapplication.h"\n',
    "QtWidgets": '#include "QWidget"\n',
}

# The tree: a session model, a feature model and one derived from it, widgets
# declared directly, through another project class and over two lines, a header
# that only includes a widget's, and widget files that use widgets freely.
TREE = {
    "session/DocumentViewModel.hpp": """
        #include <QGuiApplication>
        #include <QObject>
        class DocumentViewModel : public QObject {};
        class FeatureModel : public QObject {};
    """,
    "session/Sheets.hpp": """
        enum class Sheet { compose };
    """,
    "session/EditRunner.cpp": """
        #include "session/DocumentViewModel.hpp"
        #include "ui/Plain.hpp"
        #include <QPainter>
    """,
    "ui/Plain.hpp": """
        #include <QObject>
        class Plain : public QObject, public std::enable_shared_from_this<Plain, int> {};
    """,
    "ui/Framed.hpp": """
        #include <QFrame>
        class Framed : public QFrame {};
    """,
    "ui/Fancy.hpp": """
        #include "ui/Plain.hpp"
        class Fancy final : public Plain, private Framed {};
    """,
    "ui/Helpers.hpp": """
        #include "ui/Framed.hpp"
        int helper();
    """,
    "display/PageView.hpp": """
        class PageView  // scrolls
            : public QAbstractScrollArea {};
    """,
    "window/SearchModel.hpp": """
        #include "session/DocumentViewModel.hpp"
        #include "ui/Plain.hpp"
        class SearchModel : public FeatureModel {};
    """,
    "window/Search.cpp": """
        #include "window/SearchModel.hpp"
        void SearchModel::find() {}
    """,
    "window/DeeperModel.hpp": """
        #include "window/SearchModel.hpp"
        class DeeperModel : public SearchModel {};
    """,
    "window/SearchBar.hpp": """
        #include "ui/Fancy.hpp"
        #include "window/SearchModel.hpp"
        #include <QWidget>
        class SearchBar : public QWidget {};
    """,
    "window/SearchBar.cpp": """
        #include "window/SearchBar.hpp"
        #include <QApplication>
        #include <QtWidgets/QFrame>
        SearchBar::SearchBar() {}
    """,
}


class LayeringCheck(unittest.TestCase):
    def faults(self, planted=None, qt=None):
        """The check's faults on the tree with `planted` (file: line) appended."""
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder) / "app"
            for name, text in TREE.items():
                path = root / name
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(textwrap.dedent(text).lstrip() + "".join(
                    line + "\n" for file, line in (planted or {}).items() if file == name))
            if qt is None:
                qt = pathlib.Path(folder) / "QtWidgets"
                qt.mkdir()
                for name, text in FAKE_QT.items():
                    (qt / name).write_text(text)
            return layering_check.check(root, qt)[0]

    def test_the_tree_without_plants_passes(self):
        self.assertEqual(self.faults(), [])
        self.assertEqual(self.faults(qt=QT_WIDGETS), [])

    def test_each_widget_header_in_a_models_file_fails(self):
        model = "a model never calls a widget"
        # What is planted, and the faults: the first one's text and how many in all
        # (a model header that becomes a widget header also fails the model files
        # that include it).
        cases = [
            ("session/EditRunner.cpp", "#include <QApplication>",
             f"session/EditRunner.cpp:4: includes <QApplication>, a widget's header, in a file of session/: {model}",
             1),
            ("session/EditRunner.cpp", "#include <QtWidgets/QFrame>", "includes <QtWidgets/QFrame>, a widget's header,",
             1),
            ("session/EditRunner.cpp", "#include <QtWidgets>", "includes <QtWidgets>, a widget's header,", 1),
            ("session/EditRunner.cpp", "#include <qwidget.h>", "includes <qwidget.h>, a widget's header,", 1),
            ("session/EditRunner.cpp", '#include "ui/Framed.hpp"',
             "includes ui/Framed.hpp, a widget's header (it declares the widget Framed), in a file of session/", 1),
            ("session/EditRunner.cpp", '#include "ui/Fancy.hpp"', "(it declares the widget Fancy)", 1),
            ("session/EditRunner.cpp", '#include "display/PageView.hpp"', "(it declares the widget PageView)", 1),
            ("session/EditRunner.cpp", '#include "ui/Helpers.hpp"',
             "includes ui/Helpers.hpp, a widget's header (through ui/Framed.hpp), in a file of session/", 1),
            ("session/Sheets.hpp", "#include <QWidget>", "session/Sheets.hpp:2: includes <QWidget>", 1),
            ("window/Search.cpp", '#include "window/SearchBar.hpp"', "in a file of SearchModel", 1),
            ("window/DeeperModel.hpp", "#include <QApplication>", "in a file of DeeperModel", 1),
            ("window/SearchModel.hpp", "#include <QWidget>",
             f"window/SearchModel.hpp:4: includes <QWidget>, a widget's header, in a file of SearchModel: {model}", 3),
        ]
        for file, line, fault, count in cases:
            with self.subTest(file=file, line=line):
                faults = self.faults({file: line})
                self.assertEqual(len(faults), count, faults)
                self.assertIn(fault, "\n".join(faults))

    def test_qts_own_widget_headers_are_read_from_the_installed_module(self):
        # Widgets and the rest of the widgets module fail; the GUI module passes.
        for header in ["QMessageBox", "QDialog", "QLabel", "QStyle", "QApplication", "QtWidgets/QLineEdit"]:
            with self.subTest(header=header):
                self.assertEqual(len(self.faults({"session/EditRunner.cpp": f"#include <{header}>"}, QT_WIDGETS)), 1)
        for header in ["QGuiApplication", "QPainter", "QUndoStack", "QIcon", "QAction"]:
            with self.subTest(header=header):
                self.assertEqual(self.faults({"session/EditRunner.cpp": f"#include <{header}>"}, QT_WIDGETS), [])
        # A project class is a widget through Qt's own chain of bases.
        faults = self.faults({"session/Sheets.hpp": "class Notes : public QPlainTextEdit {};",
                              "session/EditRunner.cpp": '#include "session/Sheets.hpp"'}, QT_WIDGETS)
        self.assertEqual(len(faults), 1, faults)
        self.assertIn("(it declares the widget Notes)", faults[0])

    def test_no_widgets_module_is_no_pass(self):
        with tempfile.TemporaryDirectory() as folder, self.assertRaises(SystemExit) as stopped:
            layering_check.check(pathlib.Path(folder), pathlib.Path(folder) / "missing")
        self.assertIn("no Qt widgets headers here", str(stopped.exception))

    def test_the_folder_order_and_the_homes_of_members_still_hold(self):
        faults = self.faults({"ui/Helpers.hpp": '#include "window/SearchModel.hpp"',
                              "window/SearchBar.cpp": "int Plain::count() { return 0; }"})
        self.assertEqual(faults, ["ui/Helpers.hpp:3: includes window/SearchModel.hpp, but window/ lies above ui/",
                                  "window/SearchBar.cpp:5: defines a member of Plain, whose header is in ui/"])


if __name__ == "__main__":
    unittest.main()
