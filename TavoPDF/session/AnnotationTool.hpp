#pragma once
// The annotation state a document window shares between the page view, the
// annotation tools and the signatures and stamps: the tools, and the identity of
// one annotation. What each tool means lives with the tools (annotate/).
#include <QString>

class QIcon;

enum class AnnotationTool {
    select, highlight, underline, strikeOut, note, rectangle, ellipse, line, arrow, pen, stamp, text,
    signature, eraser, selectArea,
};

// The tool's drawn symbol.
QIcon symbolIcon(AnnotationTool tool);

struct AnnotationRef {
    int page = 0;
    QString id;
    bool operator==(const AnnotationRef&) const = default;
};
