#pragma once
// Fixtures of the document tools: pictures of text, and scanned pages (a page
// that is one picture and holds no text).
#include "marking/MarkingEngine.hpp"
#include "tools/Desktop.hpp"

#include <QByteArray>
#include <QImage>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

namespace fixtures {

// Black text on white in a grey picture in a font of `pixelSize` pixels, 20 pixels
// in from the left, its line `top` pixels from the top or else centred.
QImage textPicture(const QString& text, const QSize& size, int pixelSize, std::optional<int> top = {});

// One page per picture, each picture drawn over the whole page of `pageSize`, the
// pages turned by `rotation` degrees.
QByteArray makeScanPdf(const std::vector<QImage>& pictures, const QSizeF& pageSize, int rotation = 0);

// A header "Case 7" and a Bates number from EX-000001 at the foot, 10 points.
CoreBridge::HeaderFooter caseHeaderAndBates();

// The pages under the application's own marks: a tiled red "CONFIDENTIAL" watermark
// as the watermark sheet makes it, a header "Case 7" and a Bates number at the foot.
QByteArray withEngineMarks(const QByteArray& pdf);

// Files the file manager was asked to show, in place of the desktop's, for the
// length of a test; `shown` says whether the desktop could show them.
struct RevealedFiles {
    QList<QStringList> calls;
    bool shown = true;
    Desktop::Reveal previous = Desktop::reveal();
    RevealedFiles() {
        Desktop::reveal() = [this](const QStringList& paths) {
            calls << paths;
            return shown;
        };
    }
    ~RevealedFiles() { Desktop::reveal() = previous; }
};

// A setting holding `value` (removed when invalid) for the length of a test.
struct StoredSetting {
    QString key;
    QVariant previous;
    StoredSetting(const QString& key, const QVariant& value);
    ~StoredSetting();
};

// A file of those bytes in the folder; its path.
QString writeFile(const QString& folder, const QString& name, const QByteArray& bytes);

}  // namespace fixtures
