#pragma once
// The saved libraries' list files: a JSON array of design records, indented and,
// since QJsonObject keeps its keys sorted, key-sorted. A list with any record that
// doesn't read is unreadable as a whole, so it is never written over in part.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>
#include <vector>

namespace DesignList {

template <class Design>
QByteArray encode(const std::vector<Design>& designs) {
    QJsonArray array;
    for (const Design& design : designs) array.append(design.json());
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

template <class Design>
std::optional<std::vector<Design>> decode(const QByteArray& bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    std::vector<Design> designs;
    for (const QJsonValue& item : document.array()) {
        if (!item.isObject()) return std::nullopt;
        auto design = Design::fromJson(item.toObject());
        if (!design) return std::nullopt;
        designs.push_back(std::move(*design));
    }
    return designs;
}

}  // namespace DesignList
