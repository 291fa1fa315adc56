#pragma once

#include <QList>
#include <QString>

#include <optional>

// The application's three legal texts, in the order the legal sheet offers them.
enum class LegalDocument { license, notices, privacy };

namespace LegalDocuments {
// Where the application keeps its legal texts (a resource folder).
inline constexpr char resourceFolder[] = ":/legal";

const QList<LegalDocument> &allCases();
QString rawValue(LegalDocument document);
std::optional<LegalDocument> fromRawValue(const QString &raw);
QString title(LegalDocument document);

// The document's text, read afresh from `folder` on every call.
QString body(LegalDocument document, const QString &folder = QString::fromLatin1(resourceFolder));

// The resource's text, or a sentence naming it when it is missing,
// unreadable, not UTF-8 or blank: the sheet never fails.
QString text(const QString &name, const QString &folder = QString::fromLatin1(resourceFolder));

// "<name>.txt", else "<name>" in `folder`; the text as read (untrimmed), or
// none when there is no such file, it cannot be read, it is not valid UTF-8
// or it holds only whitespace.
std::optional<QString> load(const QString &folder, const QString &name);
}
