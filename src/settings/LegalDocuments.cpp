/*
 * Maps each legal document to its key, title and text, reading the text from plain files in a
 * folder. body assembles one or more named files through text, which falls back to a sentence
 * naming the file whenever load returns none. Callers therefore always get displayable text.
 */
#include "settings/LegalDocuments.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace LegalDocuments {

const QList<LegalDocument> &allCases()
{
    // This order is also the order of the sheet's tabs, and LegalSheet maps tab indices to
    // documents through it.
    static const QList<LegalDocument> cases{LegalDocument::license, LegalDocument::notices, LegalDocument::privacy};
    return cases;
}

QString rawValue(LegalDocument document)
{
    switch (document) {
    case LegalDocument::license:
        return QStringLiteral("license");
    case LegalDocument::notices:
        return QStringLiteral("notices");
    case LegalDocument::privacy:
        return QStringLiteral("privacy");
    }
    return {};
}

// A linear search over every document's key; an unknown or empty key gives none.
std::optional<LegalDocument> fromRawValue(const QString &raw)
{
    for (LegalDocument document : allCases()) {
        if (rawValue(document) == raw)
            return document;
    }
    return std::nullopt;
}

QString title(LegalDocument document)
{
    switch (document) {
    case LegalDocument::license:
        return QStringLiteral("License");
    case LegalDocument::notices:
        return QStringLiteral("Notices");
    case LegalDocument::privacy:
        return QStringLiteral("Privacy");
    }
    return {};
}

QString body(LegalDocument document, const QString &folder)
{
    switch (document) {
    case LegalDocument::license:
        return text(QStringLiteral("EULA"), folder);
    case LegalDocument::notices:
        // Notices are two files joined by a blank line; each missing part is replaced by its own
        // fallback sentence.
        return text(QStringLiteral("THIRD_PARTY_NOTICES"), folder) + QStringLiteral("\n\n")
            + text(QStringLiteral("MIT-upstream"), folder);
    case LegalDocument::privacy:
        return text(QStringLiteral("PRIVACY"), folder);
    }
    return {};
}

QString text(const QString &name, const QString &folder)
{
    if (std::optional<QString> loaded = load(folder, name))
        return *loaded;
    return name + QStringLiteral(" is not in this copy of Quorvex.");
}

std::optional<QString> load(const QString &folder, const QString &name)
{
    // The .txt name wins when both files exist; for the name PRIVACY, PRIVACY.txt is tried first,
    // then PRIVACY.
    QString path = folder + QLatin1Char('/') + name + QStringLiteral(".txt");
    if (!QFileInfo(path).isFile()) {
        path = folder + QLatin1Char('/') + name;
        if (!QFileInfo(path).isFile())
            return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // A decoder object is used so that invalid UTF-8 is reported through hasError instead of being
    // passed on with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    if (decoded.trimmed().isEmpty())
        return std::nullopt;
    return decoded;
}

}
