#pragma once
#include <QString>

// A title shown as it stands where Qt reads "&" as a mnemonic marker (menus,
// buttons, tabs): "Paper & Ink" must not become "Paper _Ink".
inline QString literalTitle(const QString& title) {
    QString out = title;
    return out.replace(QLatin1Char('&'), QLatin1String("&&"));
}
